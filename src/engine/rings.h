// The engines of io_uring rings, where the build and the kernel have them.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/engine.h"
#include "engine/file_system.h"

namespace bomscan {

/// The rings of the files of a local file system whose files read so: the caller's own for the
/// first spread_from files, then one per lane, each in a thread of its own; nullptr where the
/// build or the kernel has no ring.
std::unique_ptr<BatchProbe> OpenLocalRings(unsigned lanes, std::size_t spread_from,
                                           FileReads reads);

/// One ring for files whose opens may wait for a server; nullptr where there is none.
std::unique_ptr<BatchProbe> OpenServerRing();

}  // namespace bomscan
