# Flags for binaries that must load on Windows 9x/Me. Components include this file when
# PW_TARGET_WIN32 is set and call pw_win32_binary() on each target they build.
include_guard(GLOBAL)

# The Windows Me API level (WINVER and friends) is set for every source by the toolchain file.

find_program(PW_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)

# Replacement import slots for the Unicode calls of the static GNU runtime (see the source).
if(NOT TARGET pw_win9x_runtime)
  add_library(pw_win9x_runtime OBJECT "${CMAKE_CURRENT_LIST_DIR}/win9x-runtime.c")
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
    -Wl,--major-os-version,4 -Wl,--minor-os-version,0)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:pw_win9x_runtime>)
  if(kind STREQUAL "DLL")
    # No "lib" prefix: the names are the ones Windows programs load. A .def file lists the
    # stdcall names decorated (Name@bytes); --kill-at exports them undecorated while the import
    # library keeps the decorated names that callers reference.
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
    target_link_options(${target} PRIVATE -Wl,--kill-at)
    # ld would write the import library undecorated as well, which callers cannot link
    # against; dlltool -k writes decorated symbols that import the undecorated names.
    get_target_property(_sources ${target} SOURCES)
    list(FILTER _sources INCLUDE REGEX "\\.def$")
    if(_sources)
      list(GET _sources 0 _def)
      get_filename_component(_def "${_def}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${PW_DLLTOOL}" -k -d "${_def}" -D "$<TARGET_FILE_NAME:${target}>"
                -l "$<TARGET_LINKER_FILE:${target}>"
        VERBATIM)
    endif()
  endif()
  if(arg_DIST)
    set_target_properties(${target} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY "${PW_DIST_DIR}"
      LIBRARY_OUTPUT_DIRECTORY "${PW_DIST_DIR}")
  endif()
endfunction()
