/*
 * Runs losetup through a shell and keeps the device path it prints, the sole record of what to
 * detach later.
 */
#include "helpers/loop_device.h"

#include <cstdio>
#include <cstdlib>

namespace bomscan::testing {

LoopDevice::LoopDevice(const std::string& file, bool read_only) {
  const std::string command = std::string("/usr/sbin/losetup -f --show ") +
                              (read_only ? "-r '" : "'") + file + "' 2>/dev/null";
  FILE* output = popen(command.c_str(), "r");
  if (output == nullptr) return;
  char line[256] = {};
  // Where losetup fails it prints no path, so path_ stays empty and the destructor detaches
  // nothing.
  if (fgets(line, sizeof line, output) != nullptr) path_ = line;
  pclose(output);
  // A line feed kept here would end up inside the quotes of the detach command.
  if (!path_.empty() && path_.back() == '\n') path_.pop_back();
}

LoopDevice::~LoopDevice() {
  if (path_.empty()) return;
  const std::string command = "/usr/sbin/losetup -d '" + path_ + "' 2>/dev/null";
  static_cast<void>(std::system(command.c_str()));
}

}  // namespace bomscan::testing
