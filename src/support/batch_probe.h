// Probes of many files at once, answered in the order the files were queued.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace bomscan {

/// What the probe of one file found.
enum class ProbeResult {
  kNoMark,     ///< it does not start with the mark, or it is no regular file
  kMark,       ///< it starts with the mark
  kFailed,     ///< its open, read or close failed: the one-by-one probe tells how
  kCancelled,  ///< it outlasted all patience and was given up: the one-by-one probe must answer
};

/// How a wait for the oldest file's result ended.
enum class ProbeWait {
  kReady,     ///< the result was taken
  kTimedOut,  ///< the time given ran out first; the file stays the oldest
  kBroken,    ///< the engine failed, not a file: no result of it may be trusted any more
};

/// Probes many files at once and hands the results back in the order the files were queued.
/// No wait of it is endless: a file that outlasts its patience is cancelled and given back.
class BatchProbe {
 public:
  /// Cancels what is still in flight and waits a bounded time for it before the engine goes.
  virtual ~BatchProbe() = default;

  /// The most files that may be queued and not yet taken.
  virtual std::size_t Capacity() const = 0;

  /// Queues the probe of a listed regular file, as ListedFileHasBOM would probe it; name must
  /// stay valid until taken.
  virtual void Queue(const char* name) = 0;

  /// Waits up to timeout_ms (-1: as long as the file's patience lasts) for the oldest queued
  /// file's result and takes it. Once a wait has timed out, the next returns as soon as that
  /// file's result is in.
  virtual ProbeWait TakeOldest(ProbeResult& result, int timeout_ms) = 0;
};

/// How long the oldest file may be awaited before it is cancelled: well beyond any local read.
inline constexpr std::chrono::milliseconds kBatchPatience{5000};

/// Lanes: one per processor that the process may run on.
inline constexpr unsigned kLanePerProcessor = 0;

/// The files probed in the caller's thread before the rest is spread over lanes: fewer would not
/// repay the lanes' threads.
inline constexpr std::size_t kSpreadFrom = 4096;

/// A batch probe of the files of the working directory; nullptr where the build or the kernel
/// has none, and the caller then probes one file at a time. With more than one lane, the files
/// after the first spread_from are probed by lanes of threads of their own.
std::unique_ptr<BatchProbe> OpenBatchProbe(std::chrono::milliseconds patience = kBatchPatience,
                                           unsigned lanes = kLanePerProcessor,
                                           std::size_t spread_from = kSpreadFrom);

}  // namespace bomscan
