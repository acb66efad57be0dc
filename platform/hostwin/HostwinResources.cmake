# hostwin_add_resources(<target> <rcfile>): the host build's resource linking. The resource compiler
# of the Windows build turns the .rc into a .res; its bytes are embedded in the target and
# registered for the target's module when it loads, so that LoadStringA, dialogs and icons of the
# host build read exactly what the Windows binary carries.
find_program(HOSTWIN_WINDRES NAMES i686-w64-mingw32-windres REQUIRED)

function(hostwin_add_resources target rcfile)
  set(embed "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cmake/EmbedResources.cmake")
  get_filename_component(rc "${rcfile}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${rc}")
    message(FATAL_ERROR "hostwin_add_resources(${target}): no such resource script: ${rc}")
  endif()
  get_filename_component(name "${rc}" NAME_WE)
  get_filename_component(dir "${rc}" DIRECTORY)
  set(res "${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}.res")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}_res.cpp")
  # The preprocessor reports the headers; the files the script names (icons) live beside it.
  file(GLOB_RECURSE beside CONFIGURE_DEPENDS "${dir}/*.ico" "${dir}/*.h")
  add_custom_command(
    OUTPUT "${res}"
    COMMAND "${HOSTWIN_WINDRES}" -O res -I "${dir}" -i "${rc}" -o "${res}"
    DEPENDS "${rc}" ${beside}
    WORKING_DIRECTORY "${dir}"
    COMMENT "Compiling resources ${name}.rc for ${target}"
    VERBATIM)
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -DRES_FILE=${res} -DRC_FILE=${rc} -DOUT_FILE=${out} -P "${embed}"
    DEPENDS "${res}" "${embed}"
    COMMENT "Embedding ${name}.res in ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  # The generated source calls the machine core; link it unless the target already does.
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(NOT libs MATCHES "(^|;)hostwin(;|$)")
    target_link_libraries(${target} PRIVATE hostwin)
  endif()
endfunction()
