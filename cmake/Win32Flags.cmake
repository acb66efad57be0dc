# Flags for binaries that must load on Windows 9x/Me. Components include this file when
# PW_TARGET_WIN32 is set and call pw_win32_binary() on each target they build.
include_guard(GLOBAL)

# The Windows Me API level (WINVER and friends) is set for every source by the toolchain file.
# The top-level CMakeLists.txt includes this file first, so that the compile options below reach
# every target of the tree, the static libraries included.

find_program(PW_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
find_program(PW_OBJCOPY NAMES i686-w64-mingw32-objcopy REQUIRED)

# Debug information for every object: the shipped binaries are stripped after the link, their
# debug information goes to the symbols folder. The build's own paths are mapped to fixed names
# so that two builds of one commit in different folders give the same bytes: sources read as
# /patchwell/collab/..., generated files as /patchwell-build/... (the build folder may lie inside
# the source folder: the later map is tried first).
add_compile_options(-g "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=/patchwell"
                    "-ffile-prefix-map=${CMAKE_BINARY_DIR}=/patchwell-build")
set(PW_SYMBOLS_DIR "${PW_DIST_DIR}/../symbols" CACHE PATH "Where the debug information of the patch folder goes")
get_filename_component(PW_SYMBOLS_DIR "${PW_SYMBOLS_DIR}" ABSOLUTE)

# Replacement import slots for the Unicode calls of the static GNU runtime, the bookkeeping that
# gives its semaphores back at unload, and the terminate handler (see the sources).
if(NOT TARGET pw_win9x_runtime)
  add_library(pw_win9x_runtime OBJECT "${CMAKE_CURRENT_LIST_DIR}/win9x-runtime.c"
                                      "${CMAKE_CURRENT_LIST_DIR}/terminate-handler.cpp")
  add_library(pw_win9x_dll_entry OBJECT "${CMAKE_CURRENT_LIST_DIR}/dll-entry.c")
endif()

# pw_win32_binary(<target> GUI|CONSOLE|DLL [DIST]): static C/C++ runtime (nothing but system
# DLLs beside the binary), subsystem version 4.0, the runtime shim; DIST puts the binary in the
# patch folder.
function(pw_win32_binary target kind)
  cmake_parse_arguments(PARSE_ARGV 2 arg "DIST" "" "")
  if(kind STREQUAL "GUI" OR kind STREQUAL "DLL")
    # DLLs too, as classic Windows DLLs are marked (the loader ignores it).
    target_link_options(${target} PRIVATE -mwindows)
  elseif(kind STREQUAL "CONSOLE")
    target_link_options(${target} PRIVATE -mconsole)
  else()
    message(FATAL_ERROR "pw_win32_binary: kind must be GUI, CONSOLE or DLL, not '${kind}'")
  endif()
  target_link_options(${target} PRIVATE
    -static -static-libgcc -static-libstdc++
    -Wl,--major-subsystem-version,4 -Wl,--minor-subsystem-version,0
    -Wl,--major-os-version,4 -Wl,--minor-os-version,0
    # No link time in the headers: the same sources give the same bytes.
    -Wl,--no-insert-timestamp
    # What each binary is made of, input file by input file.
    "-Wl,-Map,${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:pw_win9x_runtime>)
  # Calls that win9x-runtime.c keeps count of, from every object of the binary.
  target_link_options(${target} PRIVATE
    -Wl,--wrap=_imp__CloseHandle@4 -Wl,--wrap=_imp__TlsAlloc@0 -Wl,--wrap=_imp__TlsFree@4)
  if(kind STREQUAL "DLL")
    # The runtime gives back what it holds once the C runtime has finished an unload.
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:pw_win9x_dll_entry>)
    target_link_options(${target} PRIVATE -Wl,--entry,_PwDllEntry@12)
    # No "lib" prefix: the names are the ones Windows programs load. A .def file lists the
    # stdcall names decorated (Name@bytes); --kill-at exports them undecorated while the import
    # library keeps the decorated names that callers reference.
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
    target_link_options(${target} PRIVATE -Wl,--kill-at)
    # A preferred load address of its own per DLL, from its target name as ld's automatic one
    # would be from the output path (which would make the bytes depend on the build folder).
    string(MD5 _hash "${target}")
    string(SUBSTRING "${_hash}" 0 4 _hash)
    math(EXPR _base "0x61300000 + ((0x${_hash} << 16) & 0x0FFC0000)" OUTPUT_FORMAT HEXADECIMAL)
    target_link_options(${target} PRIVATE "-Wl,--image-base,${_base}")
    # ld would write the import library undecorated as well, which callers cannot link
    # against; dlltool -k writes decorated symbols that import the undecorated names.
    get_target_property(_sources ${target} SOURCES)
    list(FILTER _sources INCLUDE REGEX "\\.def$")
    if(_sources)
      list(GET _sources 0 _def)
      get_filename_component(_def "${_def}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      # Run beside the import library: dlltool names its symbols after the path it is given.
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${PW_DLLTOOL}" -k -d "${_def}" -D "$<TARGET_FILE_NAME:${target}>"
                -l "$<TARGET_LINKER_FILE_NAME:${target}>"
        WORKING_DIRECTORY "$<TARGET_LINKER_FILE_DIR:${target}>"
        VERBATIM)
    endif()
  endif()
  if(arg_DIST)
    set_property(GLOBAL APPEND PROPERTY PW_DIST_TARGETS ${target})
    set_target_properties(${target} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY "${PW_DIST_DIR}"
      LIBRARY_OUTPUT_DIRECTORY "${PW_DIST_DIR}")
    # Shipped stripped; the debug information stays beside the folder, named by the binary's
    # .gnu_debuglink (file name and CRC), for turning a field crash address into function and line.
    set(_debug "${PW_SYMBOLS_DIR}/$<TARGET_FILE_NAME:${target}>.debug")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory "${PW_SYMBOLS_DIR}"
      # objcopy would stamp the headers with the time of the run, as the linker does not.
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
              "${PW_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:${target}>" "${_debug}"
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
              "${PW_OBJCOPY}" --strip-all "--add-gnu-debuglink=${_debug}" "$<TARGET_FILE:${target}>"
      VERBATIM)
  endif()
endfunction()

# pw_win32_standin(<target>): a stand-in of one of the maker's libraries, in two flavours. <target>
# itself reads the faults staged in the registry (standin_faults.h) and goes to the Wine tests'
# fixtures (wine/fixtures/standins); mepatch links its import library. Without the maker's folder,
# <target>_demo, the same sources reading no staging, goes to the patch folder under the same name.
function(pw_win32_standin target)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_defs ${target} COMPILE_DEFINITIONS)
  get_target_property(_includes ${target} INCLUDE_DIRECTORIES)
  pw_win32_binary(${target} DLL)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/wine/fixtures/standins")
  if(PW_MAKER_DIR)
    return()
  endif()
  add_library(${target}_demo SHARED ${_sources})
  target_compile_definitions(${target}_demo PRIVATE ${_defs} PW_STANDIN_NO_STAGING)
  target_include_directories(${target}_demo PRIVATE ${_includes})
  pw_win32_binary(${target}_demo DLL DIST)
  set_target_properties(${target}_demo PROPERTIES OUTPUT_NAME ${target}
    ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/demo")
endfunction()

# The archive of the patch folder with SHA256SUMS inside and beside it and the field guide as a
# text of the machine (tools/patch_archive.py, which also refuses a folder that does not fit one
# diskette): dist/mepatch-<product version>.zip from the maker's files, or
# dist/mepatch-<product version>-demo.zip from the samples and stand-ins. The version is the
# program's own "ProductVersion" string ("2, 0, 0, 1" gives 2.0.0.1). Set up once every folder
# has added its binaries.
function(pw_win32_patch_archive)
  get_property(targets GLOBAL PROPERTY PW_DIST_TARGETS)
  file(STRINGS "${PROJECT_SOURCE_DIR}/installer/res/mepatch.rc" line REGEX "VALUE \"ProductVersion\"")
  if(NOT line MATCHES "\"ProductVersion\", *\"([0-9]+), *([0-9]+), *([0-9]+), *([0-9]+)\"")
    message(FATAL_ERROR "no ProductVersion string in installer/res/mepatch.rc")
  endif()
  set(version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.${CMAKE_MATCH_4}")
  get_filename_component(release_dir "${PW_DIST_DIR}/.." ABSOLUTE)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  if(PW_MAKER_DIR)
    set(archive "mepatch-${version}.zip")
    set(kind "")
  else()
    set(archive "mepatch-${version}-demo.zip")
    set(kind "--demo")
  endif()
  add_custom_target(patch_archive ALL
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/patch_archive.py" make
            "${PW_DIST_DIR}" "${release_dir}/${archive}" ${kind}
            --guide "${PROJECT_SOURCE_DIR}/docs/field-guide.md"
            --samples "${PROJECT_SOURCE_DIR}/peers/samples" --sources "${PROJECT_SOURCE_DIR}"
    COMMENT "Archive of the patch folder"
    VERBATIM)
  add_dependencies(patch_archive ${targets})
  if(TARGET patch_payload)
    add_dependencies(patch_archive patch_payload)
  endif()
endfunction()
if(PW_DIST_DIR)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL pw_win32_patch_archive)
endif()
