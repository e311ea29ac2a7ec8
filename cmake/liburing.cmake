# Finds liburing for the batched probes through pkg-config and sets BOMSCAN_BATCHES to "uring",
# with the target PkgConfig::LIBURING, or to "none", where every file is probed on its own.
set(BOMSCAN_BATCHES none)
if(NOT BOMSCAN_IO_URING OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  message(STATUS "bomscan: one probe at a time (io_uring is off or not Linux)")
  return()
endif()

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  # The static library, where there is one, leaves nothing to install beside the program.
  set(saved_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a ${saved_suffixes})
  pkg_check_modules(LIBURING QUIET IMPORTED_TARGET liburing)
  set(CMAKE_FIND_LIBRARY_SUFFIXES ${saved_suffixes})
endif()
if(NOT LIBURING_FOUND)
  message(STATUS "bomscan: liburing not found: one probe at a time (install liburing-dev)")
  return()
endif()

# An imported target: its headers are system headers, whose own pedantic warnings are not ours.
set(BOMSCAN_BATCHES uring)
message(STATUS "bomscan: batched probes through io_uring (${LIBURING_LINK_LIBRARIES})")
