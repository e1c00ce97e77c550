# zorva_library(name DEPS a b c)
# One static library per subsystem folder. Sources are every .cpp directly in
# the folder; platform-specific code lives in subfolders added by the caller.
function(zorva_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    zorva_precompile_headers(${name})
  else()
    # A subsystem with no code yet still takes its place in the layering.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zorva_precompile_headers(target)
# With ZORVA_PCH, the standard headers that most sources include are parsed
# once per target instead of once per source: most of a source's compile
# time at low optimisation.
function(zorva_precompile_headers target)
  if(ZORVA_PCH)
    target_precompile_headers(
      ${target} PRIVATE <algorithm> <array> <cstddef> <cstdint> <functional> <map> <memory>
      <optional> <set> <span> <stdexcept> <string> <string_view> <vector>)
  endif()
endfunction()
