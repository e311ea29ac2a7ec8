# Cross-builds the Linux program for 32-bit x86 (Debian: g++-i686-linux-gnu), run under
# qemu-i386-static.
set(CROSS_ARCH i686)
set(QEMU_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
