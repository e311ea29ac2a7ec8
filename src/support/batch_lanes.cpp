// Batch probes spread over threads. The caller's probe takes the first files; after them, runs
// of files go to lanes in turn, each a probe of its own driven by a thread of its own, so that
// the kernel does their opens, reads and closes on every core. Results are taken in the order
// the files were queued: each lane hands its own back in order, and the caller knows which lane
// holds the oldest file. Both sides hand over in batches, so that neither wakes the other for
// each file, but a lane hands back what it has before it waits, so that no answer waits behind a
// slower file.
#include "support/batch_lanes.h"

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace bomscan {
namespace {

// How long a lane waits for its probe before it looks for new files and checks whether it must
// end.
constexpr int kLaneTickMs = 20;
// The results a lane gathers before it wakes a caller that waits for them.
constexpr std::size_t kResultBatch = 32;

// One lane: a thread that queues the names it is given to its own probe and hands back the
// results in order.
class Lane {
 public:
  explicit Lane(const ProbeOpener& open) : thread_([this, open] { Run(open); }) {}
  ~Lane() {
    Stop();
    thread_.join();
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Asks the thread to end: it cancels what its probe has in flight and waits a bounded time.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    to_lane_.notify_one();
  }

  // Hands the names over to the lane, and empties names.
  void Give(std::vector<const char*>& names) { MoveOver(names, inbox_, idle_, to_lane_); }

  // Takes the lane's oldest answer if it is in already.
  bool TryTake(ProbeAnswer& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    return PopResult(answer);
  }

  // Takes the lane's oldest answer, waiting up to timeout_ms (-1: until it comes or the lane
  // ends) for it. The lane's thread never blocks: each of its waits on its probe is bounded.
  ProbeWait Take(ProbeAnswer& answer, int timeout_ms) {
    const auto ready = [this] { return !results_.empty() || ended_; };
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    if (timeout_ms < 0) {
      to_caller_.wait(lock, ready);
    } else {
      to_caller_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
    }
    waiting_ = false;
    if (PopResult(answer)) return ProbeWait::kReady;
    return ended_ ? ProbeWait::kBroken : ProbeWait::kTimedOut;
  }

 private:
  bool PopResult(ProbeAnswer& answer) {
    if (results_.empty()) return false;
    answer = results_.front();
    results_.pop_front();
    return true;
  }

  void Run(const ProbeOpener& open) {
    std::unique_ptr<BatchProbe> probe;
    try {
      probe = open();
    } catch (const std::exception&) {
      // Out of memory in this thread: the lane ends, and the caller hears it is broken.
    }
    std::vector<ProbeAnswer> done;
    std::vector<const char*> names;
    std::size_t in_probe = 0;
    while (probe != nullptr && TakeNames(*probe, names, in_probe)) {
      ProbeAnswer answer;
      ProbeWait waited = probe->TakeOldest(answer, 0);
      if (waited == ProbeWait::kTimedOut) {
        Publish(done);
        waited = probe->TakeOldest(answer, kLaneTickMs);
      }
      if (waited == ProbeWait::kBroken) break;
      if (waited == ProbeWait::kReady) {
        done.push_back(answer);
        --in_probe;
      }
      if (done.size() >= kResultBatch || in_probe == 0) Publish(done);
    }
    // The probe's own teardown, bounded, runs here, in the thread that drove it.
    probe.reset();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    to_caller_.notify_one();
  }

  // Queues the names handed over since the last call, sleeping while the lane has none; false
  // once the lane must end.
  bool TakeNames(BatchProbe& probe, std::vector<const char*>& names, std::size_t& in_probe) {
    names.clear();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      idle_ = in_probe == 0;
      to_lane_.wait(lock, [&] { return stop_ || !inbox_.empty() || in_probe > 0; });
      idle_ = false;
      if (stop_) return false;
      names.swap(inbox_);
    }
    for (const char* name : names) probe.Queue(name);
    in_probe += names.size();
    return true;
  }

  void Publish(std::vector<ProbeAnswer>& done) { MoveOver(done, results_, waiting_, to_caller_); }

  // Appends items to the shared to and empties items; wakes the other side only if it sleeps.
  template <typename Items, typename Shared>
  void MoveOver(Items& items, Shared& to, const bool& asleep, std::condition_variable& wake) {
    if (items.empty()) return;
    bool sleeping;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      to.insert(to.end(), items.begin(), items.end());
      sleeping = asleep;
    }
    items.clear();
    if (sleeping) wake.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable to_lane_;
  std::condition_variable to_caller_;
  std::vector<const char*> inbox_;
  std::deque<ProbeAnswer> results_;
  bool stop_ = false;
  bool ended_ = false;    // the thread's probe is gone: no more results will come
  bool idle_ = false;     // the thread sleeps until names come
  bool waiting_ = false;  // the caller sleeps until results come
  std::thread thread_;    // last, so that it starts once all the rest is ready
};

class LanedBatchProbe final : public BatchProbe {
 public:
  LanedBatchProbe(std::unique_ptr<BatchProbe> first, ProbeOpener open_lane,
                  const LaneSpread& spread)
      : first_(std::move(first)),
        open_lane_(std::move(open_lane)),
        spread_(spread),
        lanes_(spread.lanes),
        pending_(spread.lanes) {}
  ~LanedBatchProbe() override {
    // Every lane tears its probe down at the same time.
    for (const std::unique_ptr<Lane>& lane : lanes_) {
      if (lane != nullptr) lane->Stop();
    }
  }

  std::size_t Capacity() const override { return first_->Capacity(); }

  void Queue(const char* name) override {
    const std::uint64_t file = queued_++;
    if (file < spread_.from) {
      first_->Queue(name);
      return;
    }
    const std::size_t lane = LaneOf(file);
    pending_[lane].push_back(name);
    if (pending_[lane].size() >= spread_.run) HandOver(lane);
  }

  ProbeWait TakeOldest(ProbeAnswer& answer, int timeout_ms) override {
    if (broken_) return ProbeWait::kBroken;
    const std::uint64_t file = taken_;
    assert(file < queued_ && "nothing queued to take");
    if (file < spread_.from) {
      HandOverAll();
      const ProbeWait waited = first_->TakeOldest(answer, timeout_ms);
      if (waited == ProbeWait::kReady) ++taken_;
      return waited;
    }
    const std::size_t at = LaneOf(file);
    // The oldest file's run may not be whole yet: its lane gets what there is of it.
    if (!pending_[at].empty()) HandOver(at);
    if (broken_) return ProbeWait::kBroken;  // its lane has no thread
    Lane* lane = lanes_[at].get();
    if (lane->TryTake(answer)) {
      ++taken_;
      return ProbeWait::kReady;
    }
    // Before the wait, every lane gets all the files queued so far.
    HandOverAll();
    if (broken_) return ProbeWait::kBroken;
    const ProbeWait waited = lane->Take(answer, timeout_ms);
    if (waited == ProbeWait::kReady) ++taken_;
    if (waited == ProbeWait::kBroken) broken_ = true;
    return waited;
  }

 private:
  std::size_t LaneOf(std::uint64_t file) const {
    return static_cast<std::size_t>((file - spread_.from) / spread_.run % spread_.lanes);
  }

  void HandOver(std::size_t lane) {
    if (lanes_[lane] == nullptr) {
      try {
        lanes_[lane] = std::make_unique<Lane>(open_lane_);
      } catch (const std::system_error&) {
        broken_ = true;  // no thread to be had
        pending_[lane].clear();
        return;
      }
    }
    lanes_[lane]->Give(pending_[lane]);
  }

  void HandOverAll() {
    for (std::size_t lane = 0; lane < lanes_.size(); ++lane) {
      if (!pending_[lane].empty()) HandOver(lane);
    }
  }

  std::unique_ptr<BatchProbe> first_;
  ProbeOpener open_lane_;
  LaneSpread spread_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<std::vector<const char*>> pending_;  // queued, not yet handed to the lane
  std::uint64_t queued_ = 0;
  std::uint64_t taken_ = 0;
  bool broken_ = false;
};

}  // namespace

std::unique_ptr<BatchProbe> SpreadOverLanes(std::unique_ptr<BatchProbe> first,
                                            ProbeOpener open_lane, const LaneSpread& spread) {
  if (first == nullptr || spread.lanes == 0 || spread.run == 0) return first;
  return std::make_unique<LanedBatchProbe>(std::move(first), std::move(open_lane), spread);
}

}  // namespace bomscan
