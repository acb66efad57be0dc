# Cross toolchain: 32-bit Windows through Debian's mingw-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
find_program(WIDL_EXECUTABLE NAMES i686-w64-mingw32-widl widl REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Windows Me API level for every translation unit: hides declarations of later systems and
# keeps structures that carry a cbSize member at the size Windows Me accepts. (Per-target build
# flags for Windows Me binaries: cmake/Win32Flags.cmake.)
set(PW_WIN32_API_LEVEL "-DWINVER=0x0500 -D_WIN32_WINNT=0x0500 -D_WIN32_WINDOWS=0x0490 -D_WIN32_IE=0x0550")
set(CMAKE_C_FLAGS_INIT "${PW_WIN32_API_LEVEL}")
set(CMAKE_CXX_FLAGS_INIT "${PW_WIN32_API_LEVEL}")
