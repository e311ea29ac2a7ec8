# Cross-builds the 32-bit Windows program (Debian: g++-mingw-w64-i686).
set(MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
