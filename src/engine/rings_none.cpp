// Where the build has no io_uring: no ring, and the lanes of the one-by-one probe serve instead.
#include "engine/rings.h"

namespace bomscan {

std::unique_ptr<BatchProbe> OpenLocalRings(unsigned /*lanes*/, std::size_t /*spread_from*/,
                                           FileReads /*reads*/) {
  return nullptr;
}

std::unique_ptr<BatchProbe> OpenServerRing() { return nullptr; }

}  // namespace bomscan
