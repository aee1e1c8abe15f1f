# What every Linux cross build shares, included by the toolchain file of each
# target once it has set:
#   varnolink_cross_triplet    Debian's GNU triplet of the target (aarch64-linux-gnu)
#   varnolink_cross_processor  CMAKE_SYSTEM_PROCESSOR of the target
#   varnolink_cross_emulator   QEMU's user-mode emulator for the target (qemu-aarch64)
#   VARNOLINK_DEBIAN_ARCHITECTURE  the Debian architecture of the package (arm64)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${varnolink_cross_processor})
set(CMAKE_C_COMPILER ${varnolink_cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${varnolink_cross_triplet}-g++)

# Headers and libraries come from the target's tree only. Debian's cross g++ still
# searches /usr/include last, so a header missing for the target would silently come
# from the host: the header-only libraries shared with the native build are reached
# through the build folder's shim include folder (cmake/CrossDependencies.cmake).
set(CMAKE_FIND_ROOT_PATH /usr/${varnolink_cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests, and the documents generated at build time, run under QEMU's user-mode
# emulator. -L / takes the loader and libc from Debian's multiarch packages
# (libc6:<arch>): the cross toolchain's own, older loader paired with that newer
# libc makes threaded programs spin.
set(CMAKE_CROSSCOMPILING_EMULATOR ${varnolink_cross_emulator} -L /)
