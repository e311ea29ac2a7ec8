// The one-by-one probe as a batch probe, for lanes to run side by side where no ring can be had.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/engine.h"

namespace bomscan {

/// What a take whose deadline has passed does with the oldest file.
enum class PassedDeadline : unsigned char {
  kProbes,         ///< probes it all the same: a local file's probe is no wait to hand back for
  kWaitsOnNoFile,  ///< answers kTimedOut and leaves it the oldest, so that the waiter may act
};

/// Returns a batch probe of up to capacity files that probes each as ListedFileHasBOM does, one
/// after another, when its answer is taken: exact by construction, a failure included. Its
/// opener leaves the descriptors that its lanes take to spare, so that no failure is its own.
std::unique_ptr<BatchProbe> OpenReferenceProbe(std::size_t capacity, PassedDeadline passed);

}  // namespace bomscan
