// Windows has no helper process: where opens may wait, the engine runs in the process.
#include "engine/helper_process.h"

namespace bomscan {

std::unique_ptr<BatchProbe> ProbeInHelper(const ProbeOpener& /*open_probe*/) { return nullptr; }

}  // namespace bomscan
