# zorva_assemble_6502(<target> SOURCE <file.s> ORIGIN <address>
#                     [OUTPUT_DIR <dir>] [INCLUDE_DIRS <dir>...] [DEPENDS <file>...])
#
# Assembles one ca65 source linked at ORIGIN (a CMake number such as 0x0700)
# into <dir>/<target>.bin, the raw bytes from ORIGIN on, and <dir>/<target>.lbl,
# the label file ("al 000700 .name" lines). Defines the custom target <target>
# that builds both and sets <target>_BIN and <target>_LABELS in the caller's
# scope. The source may use the segments ZEROPAGE (at $80), CODE, RODATA, DATA
# and BSS, and `.include "atari.inc"` for the OS equates. ca65 and ld65 are
# host tools and are found on the host in cross builds too.
function(zorva_assemble_6502 target)
  cmake_parse_arguments(ARG "" "SOURCE;ORIGIN;OUTPUT_DIR" "INCLUDE_DIRS;DEPENDS" ${ARGN})
  if(NOT ARG_SOURCE OR NOT DEFINED ARG_ORIGIN)
    message(FATAL_ERROR "zorva_assemble_6502(${target}): SOURCE and ORIGIN are required")
  endif()
  find_program(ZORVA_CA65 ca65 NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_program(ZORVA_LD65 ld65 NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_path(ZORVA_CC65_ASMINC atari.inc
            PATHS /usr/share/cc65/asminc /usr/local/share/cc65/asminc /usr/lib/cc65/asminc
            NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)

  get_filename_component(source ${ARG_SOURCE} ABSOLUTE)
  if(ARG_OUTPUT_DIR)
    set(dir ${ARG_OUTPUT_DIR})
  else()
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.6502)
  set(object ${work}/${target}.o)
  set(config ${work}/${target}.cfg)
  set(bin ${dir}/${target}.bin)
  set(labels ${dir}/${target}.lbl)

  math(EXPR origin_dec "${ARG_ORIGIN}")
  if(origin_dec LESS 256 OR origin_dec GREATER 65535)
    message(FATAL_ERROR "zorva_assemble_6502(${target}): ORIGIN ${ARG_ORIGIN} out of range")
  endif()
  math(EXPR origin "${ARG_ORIGIN}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR size "65536 - ${origin_dec}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "$" origin_hex ${origin})
  string(REPLACE "0x" "$" size_hex ${size})
  file(MAKE_DIRECTORY ${work} ${dir})
  file(CONFIGURE OUTPUT ${config} CONTENT "\
MEMORY {
  ZP:   start = $0080, size = $0080, type = rw, file = \"\";
  MAIN: start = ${origin_hex}, size = ${size_hex}, type = rw, file = %O, define = yes;
}
SEGMENTS {
  ZEROPAGE: load = ZP,   type = zp,  optional = yes;
  CODE:     load = MAIN, type = rw;
  RODATA:   load = MAIN, type = ro,  optional = yes;
  DATA:     load = MAIN, type = rw,  optional = yes;
  BSS:      load = MAIN, type = bss, optional = yes, define = yes;
}
")

  set(includes -I ${ZORVA_CC65_ASMINC})
  foreach(inc IN LISTS ARG_INCLUDE_DIRS)
    get_filename_component(inc ${inc} ABSOLUTE)
    list(APPEND includes -I ${inc})
  endforeach()
  get_filename_component(source_dir ${source} DIRECTORY)
  list(APPEND includes -I ${source_dir})

  add_custom_command(
    OUTPUT ${object}
    COMMAND ${ZORVA_CA65} --cpu 6502 -g ${includes} --create-dep ${object}.d -o ${object} ${source}
    DEPENDS ${source} ${ARG_DEPENDS}
    DEPFILE ${object}.d
    COMMENT "Assembling ${target}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${bin} ${labels}
    COMMAND ${ZORVA_LD65} -C ${config} -o ${bin} -Ln ${labels} ${object}
    DEPENDS ${object} ${config}
    COMMENT "Linking ${target} at ${origin_hex}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${bin} ${labels})
  set(${target}_BIN ${bin} PARENT_SCOPE)
  set(${target}_LABELS ${labels} PARENT_SCOPE)
endfunction()

# zorva_assemble_6502_each(<prefix> SOURCE_DIR <dir> OUTPUT_DIR <dir> PROGRAMS <name>=<origin>...)
#
# zorva_assemble_6502 for each <dir>/<name>.s at its origin, as the target
# <prefix><name>; the targets are listed in <prefix>TARGETS in the caller's scope.
function(zorva_assemble_6502_each prefix)
  cmake_parse_arguments(ARG "" "SOURCE_DIR;OUTPUT_DIR" "PROGRAMS" ${ARGN})
  set(targets)
  foreach(entry IN LISTS ARG_PROGRAMS)
    string(REPLACE "=" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 origin)
    zorva_assemble_6502(${prefix}${name} SOURCE ${ARG_SOURCE_DIR}/${name}.s ORIGIN ${origin}
                        OUTPUT_DIR ${ARG_OUTPUT_DIR})
    list(APPEND targets ${prefix}${name})
  endforeach()
  set(${prefix}TARGETS ${targets} PARENT_SCOPE)
endfunction()
