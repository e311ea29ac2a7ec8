// Where the build has no batched probes: every file is probed on its own.
#include "engine/engine.h"

namespace bomscan {

std::unique_ptr<BatchProbe> OpenBatchProbe(unsigned /*lanes*/, std::size_t /*spread_from*/) {
  return nullptr;
}

}  // namespace bomscan
