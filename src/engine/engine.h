// Probes of many files at once, answered in the order the files were queued.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "engine/tuning.h"
#include "probe/bom_probe.h"
#include "support/deadline.h"

namespace bomscan {

/// What a take of the oldest file's answer found: the file's finding, or why there is none.
enum class ProbeResult {
  kNoMark,      ///< it does not start with the mark, or it is no regular file
  kMark,        ///< it starts with the mark
  kFailed,      ///< a step of its own failed, as it fails one by one: step and error tell which
  kHandedOver,  ///< the engine cannot answer as the one-by-one probe would: that probe decides
  kTimedOut,    ///< the deadline came first; the file stays the oldest
  kBroken,      ///< the engine failed, not a file: no answer of it may be trusted any more
};

/// The outcome of one take: the oldest file's answer, or why it has none.
struct ProbeAnswer {
  ProbeResult result = ProbeResult::kNoMark;
  int error = 0;                      ///< for kFailed, the system's error code
  ProbeStep step = ProbeStep::kOpen;  ///< for kFailed, the first step that failed
};

/// True for an answer that takes the file: a finding about it, or the file handed over.
constexpr bool TakesFile(ProbeResult result) {
  return result != ProbeResult::kTimedOut && result != ProbeResult::kBroken;
}

/// Probes many files at once and hands the answers back in the order the files were queued.
/// A file is awaited as long as its open and read take, as the one-by-one probe would await it;
/// nothing but a regular file is ever read. A file whose answer might differ from the one-by-one
/// probe's is handed over to it.
class BatchProbe {
 public:
  /// Submits nothing more, cancels what is in flight and waits a bounded time for it; what was
  /// queued and never submitted is dropped.
  virtual ~BatchProbe() = default;

  /// The most files that may be queued and not yet taken.
  virtual std::size_t Capacity() const = 0;

  /// Queues the probe of a listed regular file, as ListedFileHasBOM would probe it. The name
  /// must stay valid until its answer is taken or the probe is destroyed. The caller keeps no
  /// more than Capacity() files queued and not yet taken.
  virtual void Queue(const char* name) = 0;

  /// Waits until the deadline for the oldest queued file's answer and takes it; only a finding
  /// takes the file. The caller has a file queued and not yet taken.
  virtual ProbeAnswer TakeOldest(Deadline until) = 0;
};

/// Opens a batch probe; nullptr when none can be had.
using ProbeOpener = std::function<std::unique_ptr<BatchProbe>()>;

/// Lanes left for the engine to choose: one per processor that the process may run on and no
/// other program holds, two at least where it may run on two, up to kMostLanes.
inline constexpr unsigned kEngineChoosesLanes = 0;

/// A batch probe of the files of the working directory: rings where the kernel allows them, else
/// lanes of the one-by-one probe; nullptr where neither is sound or repays itself, and the caller
/// then probes one file at a time. With more than one lane, the files after the first
/// spread_from are probed by lanes of threads of their own. Where opens may wait for a network
/// server, the files are probed in a helper process instead, which the run kills at its end; where
/// they may wait for a daemon past a kill, there is none.
/// The race tests alone set lanes and spread_from: they race a change against a file that a
/// lane takes, not the scan's own probe.
std::unique_ptr<BatchProbe> OpenBatchProbe(unsigned lanes = kEngineChoosesLanes,
                                           std::size_t spread_from = kSpreadFrom);

/// A batch probe that opens while the scan goes on without it.
class EngineOpening {
 public:
  /// Waits for the opening to settle, and closes what it opened unless that was taken.
  virtual ~EngineOpening() = default;

  /// True once Take would not wait.
  virtual bool Settled() = 0;

  /// The opened probe, or nullptr where none could be had; waits for the opening to settle.
  /// Called once at most.
  virtual std::unique_ptr<BatchProbe> Take() = 0;
};

/// An opening that has already settled on engine.
std::unique_ptr<EngineOpening> SettledOpening(std::unique_ptr<BatchProbe> engine);

/// OpenBatchProbe, in a thread of its own where it opens on a local file system: there it reads
/// the kernel's table of locks, whose first read after a pause waits for a grace period of the
/// kernel's, several milliseconds, before the scan could use what it opens.
std::unique_ptr<EngineOpening> StartBatchProbe();

}  // namespace bomscan
