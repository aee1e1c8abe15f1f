# Cross-compiles for Linux on 64-bit ARM (arm64, ARMv8-A) with Debian's
# aarch64-linux-gnu cross compiler. Used by the `linux-arm64` preset.
set(varnolink_cross_triplet aarch64-linux-gnu)
set(varnolink_cross_processor aarch64)
set(varnolink_cross_emulator qemu-aarch64)
set(VARNOLINK_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
