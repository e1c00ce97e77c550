# Writes the source of versionNumber() and buildOrigin(): the project's version
# and, in a git checkout, the commit the tree stands at (git describe, marked
# "-dirty" with uncommitted changes) and that commit's date. Run at every
# build; the file is rewritten only when its text changes, so an unchanged
# tree compiles nothing again. Outside a git checkout (a source tarball) the
# origin is empty.
#   cmake -DSOURCE_DIR=... -DVERSION=... -DGIT=... -DOUT=... -P BuildInfo.cmake
set(origin "")
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --tags --always --dirty
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE described_result)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" log -1 --format=%cs
                  OUTPUT_VARIABLE day OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE day_result)
  # Only characters that stand in a C++ string literal as they are.
  string(REGEX REPLACE "[^A-Za-z0-9._+-]" "" described "${described}")
  string(REGEX REPLACE "[^0-9-]" "" day "${day}")
  if(described_result EQUAL 0 AND day_result EQUAL 0 AND described AND day)
    set(origin "${described}, ${day}")
  endif()
endif()

string(CONCAT text "// Made by cmake/BuildInfo.cmake at build time.\n"
       "#include \"platform/Version.h\"\n\n"
       "namespace atr {\n\n"
       "std::string_view versionNumber() { return \"${VERSION}\"; }\n\n"
       "std::string_view buildOrigin() { return \"${origin}\"; }\n\n"
       "} // namespace atr\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
