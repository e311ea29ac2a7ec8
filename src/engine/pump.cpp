/*
 * Each turn queues names and takes at most one answer, with a timed wait only after an immediate
 * take times out.
 */
#include "engine/pump.h"

#include <cassert>

#include "engine/tuning.h"

namespace bomscan {

void Pump(BatchProbe& probe, PumpEnds& ends) {
  std::vector<ProbeAnswer> done;
  std::size_t in_probe = 0;
  while (ends.QueueNames(probe, in_probe == 0, in_probe)) {
    if (in_probe == 0) continue;
    ProbeAnswer answer = probe.TakeOldest(Deadline::AlreadyPassed());
    if (answer.result == ProbeResult::kTimedOut) {
      if (!ends.HandBack(done)) return;
      answer = probe.TakeOldest(Deadline::After(kPumpTick));
    }
    if (answer.result == ProbeResult::kBroken) return;
    // A second timeout leaves the file queued and still counted.
    if (TakesFile(answer.result)) {
      done.push_back(answer);
      --in_probe;
    }
    // QueueNames may sleep once the probe is empty, so a short batch goes out first.
    if ((done.size() >= kAnswerBatch || in_probe == 0) && !ends.HandBack(done)) return;
  }
}

}  // namespace bomscan
