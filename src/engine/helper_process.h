// A batch probe in a helper process of its own, which the run never waits for.
#pragma once

#include <memory>

#include "engine/engine.h"

namespace bomscan {

/// Returns a batch probe whose files are probed by open_probe's probe in a helper process,
/// which reads no input, writes no output, is nobody's child to wait for, and is killed at the
/// probe's end: a process cannot end while its own ring has an open in flight, and one that a
/// server never answers holds only the helper, until the kill. nullptr when the helper or its
/// probe cannot be had.
std::unique_ptr<BatchProbe> ProbeInHelper(const ProbeOpener& open_probe);

}  // namespace bomscan
