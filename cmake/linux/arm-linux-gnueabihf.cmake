# Cross-compiles for Linux on 32-bit ARM with hardware floating point (armhf,
# ARMv7-A) with Debian's arm-linux-gnueabihf cross compiler. Used by the
# `linux-armhf` preset.
set(varnolink_cross_triplet arm-linux-gnueabihf)
set(varnolink_cross_processor armv7)
set(varnolink_cross_emulator qemu-arm)
set(VARNOLINK_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
