// The one-by-one probe as a batch probe, for lanes to run side by side where no ring can be had.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/engine.h"

namespace bomscan {

/// Where a probe of the one-by-one probe runs, which decides how it takes its files.
enum class ReferenceRole : unsigned char {
  /// In the scan's own thread, each file in its turn; a take whose deadline has passed answers
  /// kTimedOut before the probe, so that a screen shows what came before, as one by one does.
  kScansOwn,
  /// In a lane of the run's process, ahead of the scan: an entry that is by now a link or a mount
  /// is handed over, so that nothing the scan's own probe might never reach holds the run; the
  /// probe is made even past a deadline, since a local file's is no wait to hand back for.
  kLocalLane,
  /// As kLocalLane, on a file system whose reads can be asked not to wait for the disk: a file
  /// whose first bytes are not in the page cache is handed over too. So no lane waits on a disk
  /// that stops answering, which would hold the run's process past its end.
  kCachedLane,
  /// In a lane of the helper process, which the run never waits for: a take whose deadline has
  /// passed answers kTimedOut before the probe, so that each answer goes back before the next
  /// file's wait for the server.
  kServerLane,
};

/// Returns a batch probe of up to capacity files that probes each as ListedFileHasBOM does, one
/// after another, when its answer is taken: exact by construction, a failure included. Its
/// opener leaves the descriptors that its lanes take to spare, so that no failure is its own.
std::unique_ptr<BatchProbe> OpenReferenceProbe(std::size_t capacity, ReferenceRole role);

}  // namespace bomscan
