# hostwin_add_resources(<target> <rcfile>): the host build's resource linking. The script's text is
# embedded in the target and registered for the target's module when it loads, so that
# LoadStringA, dialogs, icons and version data of the host build come from the same .rc file.
# The script's folder (include files, icons) is read at run time from the source tree.
function(hostwin_add_resources target rcfile)
  set(embed "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cmake/EmbedResourceScript.cmake")
  get_filename_component(rc "${rcfile}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${rc}")
    message(FATAL_ERROR "hostwin_add_resources(${target}): no such resource script: ${rc}")
  endif()
  get_filename_component(name "${rc}" NAME_WE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}_rc.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -DRC_FILE=${rc} -DOUT_FILE=${out} -P "${embed}"
    DEPENDS "${rc}" "${embed}"
    COMMENT "Embedding resource script ${name}.rc in ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  # The generated source calls the machine core; link it unless the target already does.
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(NOT libs MATCHES "(^|;)hostwin(;|$)")
    target_link_libraries(${target} PRIVATE hostwin)
  endif()
endfunction()
