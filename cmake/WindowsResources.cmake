# zorva_windows_resources(target original_file_name file_type)
# Compiles resources/zorva.rc (icon, version information, every RCDATA
# resource) into a Windows module: file_type 0x1 for a program, 0x2 for a DLL.
function(zorva_windows_resources target original type)
  string(REPLACE "." "," version_commas "${PROJECT_VERSION}.0")
  set(wrapper ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  file(WRITE ${wrapper}.in
       "#define ZORVA_VERSION_COMMAS ${version_commas}\n"
       "#define ZORVA_VERSION_STRING \"${PROJECT_VERSION}\\0\"\n"
       "#define ZORVA_FILE_TYPE ${type}\n"
       "#define ZORVA_ORIGINAL_NAME \"${original}\\0\"\n"
       "#include \"zorva.rc\"\n")
  configure_file(${wrapper}.in ${wrapper} COPYONLY)
  target_sources(${target} PRIVATE ${wrapper})
  set_property(SOURCE ${wrapper} APPEND PROPERTY OBJECT_DEPENDS
               ${PROJECT_SOURCE_DIR}/resources/zorva.rc ${ZORVA_RC_FILES})
  add_dependencies(${target} zorva_rcdata_rc)
  target_include_directories(${target} PRIVATE ${ZORVA_RC_INCLUDE} ${PROJECT_SOURCE_DIR}/resources)
endfunction()
