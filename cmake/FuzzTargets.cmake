# What every fuzz folder shares. A fuzz folder is its own clang project when scripts/fuzz.sh
# builds it alone (PW_FUZZ), and a plain folder of the main build otherwise; included after the
# folder's project() call, this sets PW_ROOT, the source tree's root, in both.
if(CMAKE_SOURCE_DIR STREQUAL CMAKE_CURRENT_SOURCE_DIR)
  set(CMAKE_CXX_STANDARD 17)
  set(CMAKE_CXX_STANDARD_REQUIRED ON)
  set(PW_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")
  set(PW_FUZZ ON)
else()
  set(PW_ROOT "${PROJECT_SOURCE_DIR}")
endif()

# pw_fuzz_targets(ENTRIES <name>... REPLAY <test> SOURCES <file>... INCLUDES <dir>... [DEFINITIONS <def>...])
# With PW_FUZZ: one libFuzzer program <name>_fuzzer from <name>_fuzzer.cpp for each entry, under
# ASan and UBSan. In the main build: one program <test> that replays the folder's seeds through
# every entry (seed_replay.cpp), under the main build's compiler and sanitizers, as a test.
# SOURCES is the code under test, linked into each program.
function(pw_fuzz_targets)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "REPLAY" "ENTRIES;SOURCES;INCLUDES;DEFINITIONS")
  if(PW_FUZZ)
    set(_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    foreach(_entry IN LISTS arg_ENTRIES)
      set(_t ${_entry}_fuzzer)
      add_executable(${_t} ${_entry}_fuzzer.cpp ${arg_SOURCES})
      target_include_directories(${_t} PRIVATE ${arg_INCLUDES})
      target_compile_definitions(${_t} PRIVATE ${arg_DEFINITIONS})
      target_compile_options(${_t} PRIVATE ${_flags} -Wall -Wextra -Werror)
      target_link_options(${_t} PRIVATE ${_flags})
    endforeach()
  else()
    list(TRANSFORM arg_ENTRIES APPEND _fuzzer.cpp OUTPUT_VARIABLE _entry_sources)
    add_executable(${arg_REPLAY} seed_replay.cpp ${_entry_sources} ${arg_SOURCES})
    target_include_directories(${arg_REPLAY} PRIVATE ${arg_INCLUDES})
    target_compile_definitions(${arg_REPLAY} PRIVATE PW_SEED_REPLAY=1 ${arg_DEFINITIONS})
    add_test(NAME ${arg_REPLAY} COMMAND ${arg_REPLAY} "${CMAKE_CURRENT_SOURCE_DIR}/seeds")
  endif()
endfunction()
