#pragma once

#include <cstddef>
#include <memory>

namespace bomscan {

/// What the probe of one file of a batch found.
struct ProbeResult {
  bool has_bom = false;
  int error = 0;  ///< the system's error code when the open, read or close failed, else 0
};

/// Probes many files with few system calls, each file exactly as FileHasBOM would.
class BatchProbe {
 public:
  virtual ~BatchProbe() = default;

  /// The largest number of names that one call of Probe takes.
  virtual std::size_t Capacity() const = 0;

  /// Probes the files named, relative to the working directory, in order, and fills results up
  /// to and including the first that failed; returns that number. Later results are not set.
  virtual std::size_t Probe(const char* const* names, std::size_t count, ProbeResult* results) = 0;
};

/// A batch probe of the files of the working directory; nullptr where the build or the kernel
/// has none, and the caller then probes one file at a time.
std::unique_ptr<BatchProbe> OpenBatchProbe();

}  // namespace bomscan
