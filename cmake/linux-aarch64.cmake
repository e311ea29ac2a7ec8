# Cross-builds the Linux program for 64-bit Arm (Debian: g++-aarch64-linux-gnu), run under
# qemu-aarch64-static.
set(CROSS_ARCH aarch64)
set(QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
