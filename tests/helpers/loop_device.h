// A loop device over a file, set up by losetup for the life of the object, so that a test can
// put a block device where the tool expects a file, or a file system on a disk it controls.
#pragma once

#include <string>

namespace bomscan::testing {

/// A loop device over a file; none where losetup fails (it needs root).
class LoopDevice {
 public:
  /// Sets up the device over file, read-only where asked.
  explicit LoopDevice(const std::string& file, bool read_only = false);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  /// The device's path, such as /dev/loop3; empty where none was set up.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace bomscan::testing
