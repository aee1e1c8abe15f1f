# Cross-compiles for Linux on 64-bit ARM (arm64, ARMv8-A) with Debian's
# aarch64-linux-gnu cross compiler. Used by the `linux-arm64` preset.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The Debian architecture of the target, for the package.
set(VARNOLINK_DEBIAN_ARCHITECTURE arm64)

# Headers and libraries come from the target's tree only. Debian's cross g++ still
# searches /usr/include last, so a header missing for the target would silently come
# from the host: the header-only libraries shared with the native build are reached
# through the build folder's shim include folder (cmake/CrossDependencies.cmake).
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests, and the documents generated at build time, run under QEMU's user-mode
# emulator. -L / takes the loader and libc from Debian's multiarch packages
# (libc6:arm64): the cross toolchain's own, older loader paired with that newer
# libc makes threaded programs spin.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
