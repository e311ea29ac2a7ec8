// The loop that drives a batch probe away from the scan, in a lane's thread or in the helper
// process: names in, answers out in order, in batches, and what is gathered handed back before
// any wait on a file.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/engine.h"

namespace bomscan {

/// The two ends of a pump: where its names come from and where its answers go.
class PumpEnds {
 public:
  virtual ~PumpEnds() = default;

  /// Queues to probe the names that have come and adds their count to queued; when idle (nothing
  /// in the probe), first waits until some come. False once the pump must end.
  virtual bool QueueNames(BatchProbe& probe, bool idle, std::size_t& queued) = 0;

  /// Hands the answers back, in order, and empties answers; false once nobody takes them.
  virtual bool HandBack(std::vector<ProbeAnswer>& answers) = 0;
};

/// Queues what comes and hands back the answers, kAnswerBatch at a time and whatever is
/// gathered before a wait, until an end says stop or the probe breaks. Each wait on the probe
/// lasts at most kPumpTick, so new names and the call to end are seen within it.
void Pump(BatchProbe& probe, PumpEnds& ends);

}  // namespace bomscan
