// The one-by-one probe as a batch probe, for lanes to run side by side where no ring can be had.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/engine.h"

namespace bomscan {

/// Returns a batch probe of up to capacity files that probes each as ListedFileHasBOM does, one
/// after another, when its answer is taken: exact by construction, a failure included. Its
/// opener leaves the descriptors that its lanes take to spare, so that no failure is its own.
/// Where opens may wait, a take whose deadline has passed waits on no file, so that a pump hands
/// back each answer before the next file's wait; a local file's probe is no wait worth handing
/// back for.
std::unique_ptr<BatchProbe> OpenReferenceProbe(std::size_t capacity, bool opens_may_wait);

}  // namespace bomscan
