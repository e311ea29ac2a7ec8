# Cross-builds the Linux program for IBM Z, big-endian (Debian: g++-s390x-linux-gnu), run under
# qemu-s390x-static.
set(CROSS_ARCH s390x)
set(QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
