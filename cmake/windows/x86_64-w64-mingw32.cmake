# Cross-compiles for Windows x86-64 with Debian's mingw-w64 (the posix thread model,
# which std::thread and std::mutex need). Used by the `windows` preset.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Headers and libraries come from the mingw tree only: a glibc header found in
# /usr/include would compile and then break at run time. The header-only
# libraries shared with the Linux build are reached through the build folder's
# shim include folder (cmake/CrossDependencies.cmake), which holds nothing else.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: libstdc++, libgcc and winpthread linked in, so it runs
# with the system's DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
