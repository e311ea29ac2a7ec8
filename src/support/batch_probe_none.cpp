/*
 * Supplies no batch engine: the null result leaves callers probing file by file.
 */
#include "support/batch_probe.h"

namespace bomscan {

std::unique_ptr<BatchProbe> OpenBatchProbe() { return nullptr; }

}  // namespace bomscan
