# Windows target: cvkcollab.dll, the COM in-process server (included by CMakeLists.txt when
# PW_TARGET_WIN32). The module code is collab_core; the .def names the four exports at
# ordinals 1 to 4; res/cvkcollab.rc carries REGISTRY 101 (the very .rgs of the host build),
# TYPELIB 1 (widl -t from the one IDL), string 100 and the version block.
include("${PROJECT_SOURCE_DIR}/cmake/Win32Flags.cmake")

# widl resolves importlib("stdole2.tlb") through -L; Wine ships the library.
find_path(PW_STDOLE2_DIR stdole2.tlb
  PATHS /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/wine/i386-windows
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)

find_package(Python3 COMPONENTS Interpreter REQUIRED)

# The type library with a fixed creation time in place of widl's clock (cmake/tlb-fixed-time.py).
set(COLLAB_TLB "${CMAKE_CURRENT_BINARY_DIR}/cvkcollab.tlb")
add_custom_command(
  OUTPUT "${COLLAB_TLB}"
  COMMAND "${PW_WIDL}" --win32 -I "${COLLAB_IDL_INCLUDE}" -L "${PW_STDOLE2_DIR}" -t -o "${COLLAB_TLB}" "${COLLAB_IDL}"
  COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/tlb-fixed-time.py" "${COLLAB_TLB}"
  DEPENDS "${COLLAB_IDL}" "${COLLAB_IDL_INCLUDE}/unknwn.idl" "${PROJECT_SOURCE_DIR}/cmake/tlb-fixed-time.py"
  COMMENT "widl -t Collaboration.idl"
  VERBATIM)
add_custom_target(collab_tlb DEPENDS "${COLLAB_TLB}")

set(COLLAB_RC "${CMAKE_CURRENT_SOURCE_DIR}/res/cvkcollab.rc")
add_library(cvkcollab SHARED "${COLLAB_RC}" "${COLLAB_DEF}")
target_link_libraries(cvkcollab PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,collab_core>" ole32 oleaut32 advapi32 uuid)
target_link_libraries(cvkcollab PUBLIC collab_contract)
# windres finds the script, the type library and resource.h through the include path.
target_include_directories(cvkcollab PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/res"
                                             "${CMAKE_CURRENT_BINARY_DIR}")
set_source_files_properties("${COLLAB_RC}" PROPERTIES OBJECT_DEPENDS "${COLLAB_TLB};${COLLAB_RGS}")
add_dependencies(cvkcollab collab_tlb)
pw_win32_binary(cvkcollab DLL DIST)
# The .def names the exports undecorated, as the host build reads it; the linker matches them
# to the stdcall symbols (DllGetClassObject@12 ...).
target_link_options(cvkcollab PRIVATE -Wl,--enable-stdcall-fixup)

# The kit for component developers, dist/sdk: the contract (IDL, generated header, type library),
# the guide, a complete C++ client (the module demo with its callback base) and a C client with
# its callback stub.
get_filename_component(PW_SDK_DIR "${PW_DIST_DIR}/../sdk" ABSOLUTE)
set(_sdk_files
  "${COLLAB_IDL}" "${COLLAB_GEN_DIR}/Collaboration.h" "${PROJECT_SOURCE_DIR}/docs/collaboration.md"
  "${PROJECT_SOURCE_DIR}/tests/support/CallbackStub.h"
  "${PROJECT_SOURCE_DIR}/examples/collab-c/CallbackStub_c.h" "${PROJECT_SOURCE_DIR}/examples/collab-c/collab-client.c")
add_custom_target(collab_sdk ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PW_SDK_DIR}"
  COMMAND ${CMAKE_COMMAND} -E copy ${_sdk_files} "${PW_SDK_DIR}"
  COMMAND ${CMAKE_COMMAND} -E copy "${COLLAB_TLB}" "${PW_SDK_DIR}/Collaboration.tlb"
  COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/examples/collab-demo/main.cpp" "${PW_SDK_DIR}/collab-demo.cpp"
  COMMENT "Component developers' kit in ${PW_SDK_DIR}"
  VERBATIM)
add_dependencies(collab_sdk collab_tlb collab_idl)
