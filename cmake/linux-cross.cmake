# A Debian cross toolchain (g++-<arch>-linux-gnu) for the Linux architecture in CROSS_ARCH, whose
# programs run on the build machine under qemu-user (qemu-user-static), given as QEMU_ARCH. Use
# linux-i686.cmake, linux-aarch64.cmake or linux-s390x.cmake as the toolchain file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CROSS_ARCH})
set(CROSS_SYSROOT /usr/${CROSS_ARCH}-linux-gnu)
set(CMAKE_C_COMPILER ${CROSS_ARCH}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_ARCH}-linux-gnu-g++)
# The emulator looks up the target's loader and libraries under CROSS_RUN_ROOT first: by default
# the cross sysroot, which has no character set modules for iconv. scripts/cross-target.sh gives
# the target's own C library and liburing there instead, and the build looks for libraries there
# too.
if(NOT CROSS_RUN_ROOT)
  set(CROSS_RUN_ROOT ${CROSS_SYSROOT})
endif()
set(CMAKE_FIND_ROOT_PATH ${CROSS_SYSROOT} ${CROSS_RUN_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${QEMU_ARCH}-static -L ${CROSS_RUN_ROOT})
