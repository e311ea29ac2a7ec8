// A writer that waits in its open of a FIFO, which tells whether anyone opened that FIFO for
// reading.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

namespace bomscan::testing {

/// Makes a FIFO and a thread that opens it for writing, which waits there until a reader opens
/// it: it tells whether the scan opened the FIFO for reading. Released when destroyed.
class BlockedWriter {
 public:
  /// Returns once the thread waits inside its open; a failure of the test where it does not.
  explicit BlockedWriter(std::string fifo);
  ~BlockedWriter();
  BlockedWriter(const BlockedWriter&) = delete;
  BlockedWriter& operator=(const BlockedWriter&) = delete;

  /// True once a reader let the writer's open through.
  bool Opened() const { return opened_; }

 private:
  bool AwaitBlocked() const;

  std::string fifo_;
  std::atomic<pid_t> thread_id_{0};
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

}  // namespace bomscan::testing
