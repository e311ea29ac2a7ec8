#pragma once

#include <cstddef>
#include <memory>

namespace bomscan {

/// What the probe of one file found.
struct ProbeResult {
  bool has_bom = false;
  int error = 0;  ///< the system's error code when the open, read or close failed, else 0
};

/// How a wait for the oldest file's result ended.
enum class ProbeWait {
  kReady,     ///< the result was taken
  kTimedOut,  ///< the time given ran out first; the file stays the oldest
  kBroken,    ///< the engine failed, not a file: no result of it may be trusted any more
};

/// Probes many files at once and hands the results back in the order the files were queued.
class BatchProbe {
 public:
  virtual ~BatchProbe() = default;

  /// The most files that may be queued and not yet taken.
  virtual std::size_t Capacity() const = 0;

  /// Queues the probe of a listed regular file, as ListedFileHasBOM would probe it; name must
  /// stay valid until taken.
  virtual void Queue(const char* name) = 0;

  /// Waits up to timeout_ms (-1: no limit) for the oldest queued file's result and takes it.
  virtual ProbeWait TakeOldest(ProbeResult& result, int timeout_ms) = 0;
};

/// A batch probe of the files of the working directory; nullptr where the build or the kernel
/// has none, and the caller then probes one file at a time.
std::unique_ptr<BatchProbe> OpenBatchProbe();

}  // namespace bomscan
