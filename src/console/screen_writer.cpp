#include "console/screen_writer.h"

#include "console/stream_console.h"

namespace bomscan {

ScreenWriter::ScreenWriter(ConsoleStreams& streams)
    : streams_(streams), thread_([this] { Run(); }) {}

ScreenWriter::~ScreenWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  to_writer_.notify_one();
  thread_.join();
}

bool ScreenWriter::Add(std::string_view bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failed_) return false;
  const bool first = queued_.empty();
  queued_.append(bytes);
  // The thread sleeps only while nothing waits, so a wake costs a system call once per batch.
  if (first || queued_.size() >= kHurryAt) to_writer_.notify_one();
  if (queued_.size() < 4 * kHurryAt) return true;
  to_caller_.wait(lock, [this] { return failed_ || queued_.size() < 4 * kHurryAt; });
  return !failed_;
}

bool ScreenWriter::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  hurry_ = true;
  to_writer_.notify_one();
  to_caller_.wait(lock, [this] { return failed_ || (queued_.empty() && !writing_); });
  hurry_ = false;
  return !failed_;
}

// Sleeps while nothing waits; once bytes come, gives the caller a screen's interval to add more,
// so that a scan's lines go out together.
void ScreenWriter::Run() {
  std::string taken;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    to_writer_.wait(lock, [this] { return stop_ || !queued_.empty(); });
    if (queued_.empty()) return;  // told to stop, with everything written
    to_writer_.wait_for(lock, kScreenInterval, [this] { return HasWork(); });
    taken.swap(queued_);
    writing_ = true;
    lock.unlock();
    const bool written = streams_.WriteAll(taken);
    taken.clear();
    lock.lock();
    writing_ = false;
    // After one failed write the rest of the output is dropped: it could only be incomplete.
    if (!written) failed_ = true;
    if (failed_) queued_.clear();
    to_caller_.notify_all();
  }
}

}  // namespace bomscan
