# ARM64 Windows through zig (cmake/install-zig.sh), wrapped to look like a
# MinGW-w64 cross toolchain. Used for the 7z format code of vekey.lib.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER   ${CMAKE_CURRENT_LIST_DIR}/zig/aarch64-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/aarch64-w64-mingw32-g++)
set(CMAKE_AR           ${CMAKE_CURRENT_LIST_DIR}/zig/aarch64-w64-mingw32-ar)
set(CMAKE_RANLIB       ${CMAKE_CURRENT_LIST_DIR}/zig/aarch64-w64-mingw32-ranlib)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
