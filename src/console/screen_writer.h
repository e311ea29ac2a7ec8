// The writes to a screen, made by a thread of their own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace bomscan {

class ConsoleStreams;

/// Writes what a screen is given from a thread of its own, so that the scan does not wait for
/// the terminal: the bytes go out at most kScreenInterval after they came, and at once when a
/// buffer's worth waits or when the caller drains. A scan held by a file thus still has its
/// name on the screen.
class ScreenWriter {
 public:
  /// Starts the thread; throws std::system_error where none can be had.
  explicit ScreenWriter(ConsoleStreams& streams);

  /// Writes what is left and ends the thread.
  ~ScreenWriter();
  ScreenWriter(const ScreenWriter&) = delete;
  ScreenWriter& operator=(const ScreenWriter&) = delete;

  /// Adds bytes to be written; false once a write has failed, when nothing more is written.
  /// Waits while several buffers' worth are not yet written, as a write to a slow screen would.
  bool Add(std::string_view bytes);

  /// Waits until every byte added is written; false once a write has failed.
  bool Drain();

 private:
  void Run();
  bool HasWork() const { return stop_ || hurry_ || queued_.size() >= kHurryAt; }

  // What waits beyond this is written at once, and the caller waits beyond four times it.
  static constexpr std::size_t kHurryAt = 64 * 1024;

  ConsoleStreams& streams_;
  std::mutex mutex_;
  std::condition_variable to_writer_;
  std::condition_variable to_caller_;
  std::string queued_;    // added and not yet taken by the thread
  bool writing_ = false;  // the thread writes what it took
  bool hurry_ = false;    // a caller drains: no interval to wait
  bool failed_ = false;
  bool stop_ = false;
  std::thread thread_;  // last, so that it starts once all the rest is ready
};

}  // namespace bomscan
