// A writer that waits in its open of a FIFO.
#include "helpers/blocked_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "helpers/emulator.h"

namespace bomscan::testing {

BlockedWriter::BlockedWriter(std::string fifo) : fifo_(std::move(fifo)) {
  if (mkfifo(fifo_.c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo " << fifo_;
  thread_ = std::thread([this] {
    thread_id_ = static_cast<pid_t>(syscall(SYS_gettid));
    const int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    opened_ = true;
    if (fd >= 0) close(fd);
  });
  if (!AwaitBlocked()) ADD_FAILURE() << "the writer did not come to wait on " << fifo_;
}

BlockedWriter::~BlockedWriter() {
  const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  thread_.join();
  if (reader >= 0) close(reader);
}

// The writer waits inside its open once the kernel reports that system call for its thread.
bool BlockedWriter::AwaitBlocked() const {
  const std::string expected = std::to_string(kKernelOpenat) + " ";
  for (int tries = 0; tries < 400; ++tries) {
    if (thread_id_ != 0) {
      std::ifstream file("/proc/self/task/" + std::to_string(thread_id_) + "/syscall");
      std::string current;
      std::getline(file, current);
      if (current.rfind(expected, 0) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace bomscan::testing
