# What cmake --install puts where, and the Debian package that cpack makes of
# the same files (scripts/package):
#   bin/zorva                                   the command-line tool
#   lib/zorva/zorva.wcx                         the Double Commander plugin
#   share/man/man1/zorva.1.gz                   its manual page
#   share/bash-completion/completions/zorva     completion of commands, options, keys
#   share/doc/zorva/                            README.md, copyright, changelog.gz
include(GNUInstallDirs)
# Installing and packaging take what is built; they build nothing themselves
# (cpack would otherwise build the whole tree, tests included).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The package's changelog names the version it describes; it must be this one.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${changelog} changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^zorva \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not for ${PROJECT_VERSION}")
endif()
set(changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${changelog_gz}
  COMMAND
    Python3::Interpreter -c
    "import gzip, sys; open(sys.argv[2], 'wb').write(gzip.compress(open(sys.argv[1], 'rb').read(), 9, mtime=0))"
    ${changelog} ${changelog_gz}
  DEPENDS ${changelog}
  VERBATIM)
add_custom_target(zorva_changelog ALL DEPENDS ${changelog_gz})

install(TARGETS zorva_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A plugin, not a library to link against: a folder of its own, not executable.
install(TARGETS zorva_native LIBRARY DESTINATION lib/zorva
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${PROJECT_BINARY_DIR}/zorva.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/zorva.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zorva)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorva)
set(CPACK_PACKAGE_VENDOR "the ZORVA developers")
set(CPACK_PACKAGE_CONTACT "ZORVA developers <maintainers@users.noreply.c-seed-4d738f48.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Atari 8-bit disk and tape images as archives")
set(CPACK_PACKAGE_DESCRIPTION
    "ZORVA opens disk and tape images of Atari 8-bit computers (ATR, XFD, DCM,
ATX, CAS and gzip-compressed images) as archives. It recognises the DOS of a
disk (Atari DOS, MyDOS, SpartaDOS, LiteDOS and others), lists, extracts and
adds files and folders, makes new disks from templates and builds bootable
disks without DOS from Atari programs.

This package holds the zorva command-line tool and the same code as a packer
plugin for Double Commander (/usr/lib/zorva/zorva.wcx).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries, as dpkg-shlibdeps finds them in the two binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "doublecmd-gtk | doublecmd-qt")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/cpack)
include(CPack)

# Everything the rules above install: scripts/package builds this, and only
# this, before it runs cpack.
add_custom_target(zorva_package_files)
add_dependencies(zorva_package_files zorva_cli zorva_native zorva_manual zorva_changelog)
