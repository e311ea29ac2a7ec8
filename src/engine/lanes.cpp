// Batch probes spread over threads. The caller's probe takes the first files; after them, each
// kFilesPerHandOver files go to the next lane in turn, each a probe of its own driven by a thread
// of its own, so that the kernel does their opens, reads and closes on every core. Results are
// taken in the order the files were queued: each lane hands its own back in order, and the caller
// knows which lane holds the oldest file. Both sides hand over in batches, so that neither wakes
// the other for each file, but a lane hands back what it has before it waits, so that no answer
// waits behind a slower file.
#include "engine/lanes.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/pump.h"

namespace bomscan {
namespace {

// How long the end of the probe waits for its lanes' threads, once they are told to stop: one
// that is still in a file's probe then is left to end by itself, as the one-by-one scan would
// never have waited for a file ahead of its turn. A lane's teardown takes far less where its
// files answer.
constexpr std::chrono::milliseconds kLaneEndWait{100};

// What a lane's thread and the caller share: the names handed over, the answers handed back, and
// whether the thread must end or has. The thread keeps it alive as long as it runs, and copies
// the names it takes, under the lock, so that a thread left to end by itself touches nothing of
// the caller's.
class LaneState final : public PumpEnds {
 public:
  explicit LaneState(std::size_t window) : window_(window) {}

  // Opens the probe with open and drives it until told to stop; then the lane has ended.
  void Work(const ProbeOpener& open) {
    std::unique_ptr<BatchProbe> probe = OpenProbe(open);
    if (probe != nullptr) {
      assert(probe->Capacity() >= window_ && "a lane's probe without room for its files");
      copies_.resize(probe->Capacity());
      Pump(*probe, *this);
    }
    // The probe's own teardown, bounded, runs here, in the thread that drove it.
    probe.reset();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    to_caller_.notify_one();
  }

  // Asks the thread to end: it cancels what its probe has in flight and waits a bounded time.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      called_.store(true, std::memory_order_release);
    }
    to_lane_.notify_one();
  }

  // True once the thread has ended, waiting for that until the deadline.
  bool AwaitEnd(Deadline until) {
    std::unique_lock<std::mutex> lock(mutex_);
    return to_caller_.wait_until(lock, until.When(), [this] { return ended_; });
  }

  // Hands the names over to the lane, and empties names.
  void Give(std::vector<const char*>& names) {
    if (names.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      inbox_.insert(inbox_.end(), names.begin(), names.end());
      called_.store(true, std::memory_order_release);
    }
    names.clear();
    to_lane_.notify_one();
  }

  // Takes the lane's oldest answer, waiting until the deadline for it; kBroken once the lane
  // has ended without it. The answers are taken from the lane all at once, so that the lock is
  // taken once per batch rather than once per file.
  ProbeAnswer Take(Deadline until) {
    if (taken_.empty()) {
      const bool ended = TakeAll(until);
      if (taken_.empty()) return {ended ? ProbeResult::kBroken : ProbeResult::kTimedOut};
    }
    const ProbeAnswer answer = taken_.front();
    taken_.pop_front();
    return answer;
  }

 private:
  // Moves every answer handed back into taken_, waiting until the deadline for one; true once
  // the lane has ended, when no more will come.
  bool TakeAll(Deadline until) {
    const auto ready = [this] { return !results_.empty() || ended_; };
    std::unique_lock<std::mutex> lock(mutex_);
    if (until.IsNever()) {
      to_caller_.wait(lock, ready);
    } else if (!ready() && !until.Passed()) {  // what is in is taken without a look at the clock
      to_caller_.wait_until(lock, until.When(), ready);
    }
    taken_.swap(results_);
    return ended_;
  }

  static std::unique_ptr<BatchProbe> OpenProbe(const ProbeOpener& open) {
    try {
      return open();
    } catch (const std::exception&) {
      return nullptr;  // out of memory in this thread: the lane ends, and the caller hears it
    }
  }

  // Queues the names handed over since the last call, sleeping while the lane has none and its
  // probe is idle; false once the lane must end. The probe holds no more names than it takes,
  // so a copy's slot is free again once as many more have come. A busy lane looks for names
  // after each answer, so it takes the lock only once it has been called, which keeps the
  // caller's own locks free of it.
  bool QueueNames(BatchProbe& probe, bool idle, std::size_t& queued) override {
    if (!idle && !called_.load(std::memory_order_acquire)) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    to_lane_.wait(lock, [&] { return stop_ || !inbox_.empty() || !idle; });
    if (stop_) return false;
    for (const char* name : inbox_) {
      std::string& copy = copies_[copied_++ % copies_.size()];
      copy.assign(name);
      probe.Queue(copy.c_str());
    }
    queued += inbox_.size();
    inbox_.clear();
    called_.store(false, std::memory_order_relaxed);
    return true;
  }

  // Wakes the caller, which costs no system call when it does not sleep.
  bool HandBack(std::vector<ProbeAnswer>& answers) override {
    if (answers.empty()) return true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      results_.insert(results_.end(), answers.begin(), answers.end());
    }
    answers.clear();
    to_caller_.notify_one();
    return true;
  }

  const std::size_t window_;  // the files the caller keeps in this lane at most
  std::mutex mutex_;
  std::condition_variable to_lane_;
  std::condition_variable to_caller_;
  std::vector<const char*> inbox_;   // handed over by the caller, not yet taken by the thread
  std::vector<std::string> copies_;  // the names the thread took, in the slots its probe reads
  std::uint64_t copied_ = 0;
  std::deque<ProbeAnswer> results_;  // handed back by the thread, not yet taken by the caller
  std::deque<ProbeAnswer> taken_;    // the caller's alone: taken from results_, not yet answered
  bool stop_ = false;
  // Set with names in the inbox or the call to end, so that a busy thread sees that it has news
  // without the lock.
  std::atomic<bool> called_{false};
  bool ended_ = false;  // the thread's probe is gone: no more results will come
};

// One lane: a thread that queues the names it is given to its own probe and hands back the
// results in order. Every wait of the thread is bounded by the pump's tick, by its probe's own
// bounded teardown or by the file that its probe has in hand, so the caller may wait on a lane
// until the lane answers or ends.
class Lane {
 public:
  Lane(const ProbeOpener& open, std::size_t window)
      : state_(std::make_shared<LaneState>(window)),
        thread_([state = state_, open] { state->Work(open); }) {}
  ~Lane() {
    Stop();
    Finish(Deadline::After(kLaneEndWait));
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  void Stop() { state_->Stop(); }
  void Give(std::vector<const char*>& names) { state_->Give(names); }
  ProbeAnswer Take(Deadline until) { return state_->Take(until); }

  // Joins the thread if it ends before the deadline, once told to stop; else leaves it to end by
  // itself, with the state it shares.
  void Finish(Deadline until) {
    if (!thread_.joinable()) return;
    if (state_->AwaitEnd(until)) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

 private:
  std::shared_ptr<LaneState> state_;
  std::thread thread_;  // last, so that it starts once all the rest is ready
};

// A lane, started when it gets its first files, and the files queued for it not yet handed over.
struct LaneFeed {
  std::unique_ptr<Lane> lane;
  std::vector<const char*> pending;
};

class LanedBatchProbe final : public BatchProbe {
 public:
  LanedBatchProbe(std::unique_ptr<BatchProbe> own, ProbeOpener open_lane, const LaneSpread& spread)
      : own_(std::move(own)),
        open_lane_(std::move(open_lane)),
        own_files_(spread.own_files),
        hand_over_(spread.hand_over),
        lane_window_(spread.lane_window),
        lanes_(spread.lanes) {}
  ~LanedBatchProbe() override {
    // Every lane is told to stop before any is awaited, so that their teardowns run side by side
    // and the end waits no longer than the slowest, bounded by one deadline for all.
    for (LaneFeed& feed : lanes_) {
      if (feed.lane != nullptr) feed.lane->Stop();
    }
    const Deadline until = Deadline::After(kLaneEndWait);
    for (LaneFeed& feed : lanes_) {
      if (feed.lane != nullptr) feed.lane->Finish(until);
    }
  }

  // Files go to the lanes in runs of hand_over, in turn, so any Capacity() files in a row give
  // each lane lane_window of them at most.
  std::size_t Capacity() const override {
    return lane_window_ == 0 ? own_->Capacity() : lanes_.size() * lane_window_;
  }

  void Queue(const char* name) override {
    assert(queued_ - taken_ < Capacity() && "more files queued than Capacity()");
    const std::uint64_t file = queued_++;
    if (file < own_files_) {
      own_->Queue(name);
      return;
    }
    LaneFeed& feed = lanes_[LaneOf(file)];
    feed.pending.push_back(name);
    if (feed.pending.size() >= hand_over_) HandOver(feed);
  }

  ProbeAnswer TakeOldest(Deadline until) override {
    assert(taken_ < queued_ && "nothing queued to take");
    if (broken_) return {ProbeResult::kBroken};
    const ProbeAnswer answer = taken_ < own_files_ ? TakeOwn(until) : TakeFromLane(until);
    if (answer.result == ProbeResult::kBroken) broken_ = true;
    if (TakesFile(answer.result)) ++taken_;
    return answer;
  }

 private:
  std::size_t LaneOf(std::uint64_t file) const {
    return static_cast<std::size_t>((file - own_files_) / hand_over_ % lanes_.size());
  }

  // The caller's own probe holds the oldest file; the lanes get theirs before it waits. At the
  // first take, a take that may not wait sends the caller's files to the kernel first, so that
  // they are at work while the lanes' threads start.
  ProbeAnswer TakeOwn(Deadline until) {
    if (taken_ == 0) {
      const ProbeAnswer answer = own_->TakeOldest(Deadline::AlreadyPassed());
      HandOverAll();
      if (answer.result != ProbeResult::kTimedOut || until.Passed()) return answer;
    } else {
      HandOverAll();
    }
    return own_->TakeOldest(until);
  }

  // The oldest file's lane gets what there is of its run, then the others get theirs too, unless
  // the answer is in already.
  ProbeAnswer TakeFromLane(Deadline until) {
    LaneFeed& feed = lanes_[LaneOf(taken_)];
    HandOver(feed);
    if (broken_) return {ProbeResult::kBroken};  // its lane has no thread
    const ProbeAnswer answer = feed.lane->Take(Deadline::AlreadyPassed());
    if (answer.result != ProbeResult::kTimedOut) return answer;
    HandOverAll();
    if (broken_) return {ProbeResult::kBroken};
    return feed.lane->Take(until);
  }

  void HandOver(LaneFeed& feed) {
    // Once a lane has failed, the files go one by one: no thread more is tried for them.
    if (broken_) feed.pending.clear();
    if (feed.pending.empty()) return;
    if (feed.lane == nullptr) {
      try {
        feed.lane = std::make_unique<Lane>(open_lane_, lane_window_);
      } catch (const std::system_error&) {
        broken_ = true;  // no thread to be had
        feed.pending.clear();
        return;
      }
    }
    feed.lane->Give(feed.pending);
  }

  void HandOverAll() {
    for (LaneFeed& feed : lanes_) HandOver(feed);
  }

  std::unique_ptr<BatchProbe> own_;  // the caller's probe, driven in the caller's thread
  ProbeOpener open_lane_;
  std::size_t own_files_;
  std::size_t hand_over_;
  std::size_t lane_window_;  // 0 where the lanes hold what the caller's own probe holds
  std::vector<LaneFeed> lanes_;
  std::uint64_t queued_ = 0;
  std::uint64_t taken_ = 0;
  bool broken_ = false;
};

}  // namespace

std::unique_ptr<BatchProbe> SpreadOverLanes(std::unique_ptr<BatchProbe> own, ProbeOpener open_lane,
                                            const LaneSpread& spread) {
  assert(spread.lanes > 0 && spread.hand_over > 0 && "a spread over no lane, or in runs of none");
  assert(spread.lane_window % spread.hand_over == 0 && "a lane's window of part of a hand-over");
  if (own == nullptr) return own;
  return std::make_unique<LanedBatchProbe>(std::move(own), std::move(open_lane), spread);
}

}  // namespace bomscan
