# Cross-builds the 64-bit Windows program (Debian: g++-mingw-w64-x86-64).
set(MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
