// Probes through io_uring: for each file an open into a registered ("direct") descriptor slot, a
// linked check that it is no FIFO, a linked read of three bytes and a hard-linked close. The
// kernel does the same open, read and close as the one-by-one probe. A window of files stays in
// flight: as the oldest are taken, new ones are queued behind them, so the kernel never idles at
// the tail of a batch and opens that wait for the disk run side by side. A file that outlasts its
// patience (a device put in a file's place, whose read the kernel parks) is cancelled and handed
// back for the one-by-one probe, and whatever is in flight when the engine goes is cancelled.
#include <fcntl.h>
#include <liburing.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>

#include "support/batch_lanes.h"
#include "support/batch_probe.h"
#include "support/bom_probe.h"

namespace bomscan {
namespace {

constexpr unsigned kWindow = 512;  // files in flight at most
constexpr unsigned kStepsPerFile = 4;
// Steps are submitted whenever the queue fills, so it need not hold a whole window; completions
// must all have room, or the kernel would hold them back.
constexpr unsigned kQueueSize = 512;
constexpr unsigned kCompletionQueueSize = 2048;
// A wait that returns for fewer completions than this costs more than it brings.
constexpr unsigned kCompletionsPerWait = 32 * kStepsPerFile;
// Opens and reads that wait for a cold disk are handed to io-wq's workers: enough of them to keep
// a disk's queue full, few enough to stay cheap.
constexpr unsigned kWorkers = 16;
// How long cancelled steps may take to come back; the engine is broken past that.
constexpr std::chrono::seconds kCancelWait{2};
// Lanes beyond the processors of a 4-core machine bring less than their threads cost.
constexpr unsigned kMostLanes = 4;
// Tags the completions of cancel requests, which belong to no file.
constexpr std::uint64_t kCancelTag = ~std::uint64_t{0};

static_assert(kWindow * kStepsPerFile <= kCompletionQueueSize);

enum Step : unsigned { kOpen, kCheck, kRead, kClose };

bool KernelSupports(io_uring& ring, const io_uring_params& params) {
  // Before this feature a linked read takes its fixed file when the chain is submitted, before
  // the open has filled the slot; older kernels also ignore the slot in open and close.
  if ((params.features & IORING_FEAT_LINKED_FILE) == 0) return false;
  if ((params.features & IORING_FEAT_EXT_ARG) == 0) return false;  // timed waits
  io_uring_probe* probe = io_uring_get_probe_ring(&ring);
  if (probe == nullptr) return false;
  const bool supported = io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                         io_uring_opcode_supported(probe, IORING_OP_FADVISE) &&
                         io_uring_opcode_supported(probe, IORING_OP_READ) &&
                         io_uring_opcode_supported(probe, IORING_OP_CLOSE) &&
                         io_uring_opcode_supported(probe, IORING_OP_ASYNC_CANCEL);
  io_uring_free_probe(probe);
  return supported;
}

// The kernel opens a file whose name it has cached in the thread that submits, and holds the
// answers submitted with it until the open returns. That is quick on a local disk. Where an open
// waits for a server or a daemon, each open goes to a worker instead, so that one slow file
// holds up none of the files before it.
bool OpensMayWait(const char* directory) {
  struct statfs file_system;
  if (statfs(directory, &file_system) != 0) return true;
  switch (static_cast<unsigned long>(file_system.f_type)) {
    case AFS_FS_MAGIC:
    case AFS_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case V9FS_MAGIC:
      return true;
    default:
      return false;
  }
}

using Clock = std::chrono::steady_clock;

class UringBatchProbe final : public BatchProbe {
 public:
  explicit UringBatchProbe(std::chrono::milliseconds patience)
      : patience_(patience), files_(new File[kWindow]) {}
  ~UringBatchProbe() override {
    if (!ready_) return;
    if (InFlight() > 0) {
      CancelFrom(head_);
      // The kernel may yet write into the buffers of what did not come back: they are kept.
      if (!AwaitAll(Clock::now() + kCancelWait)) static_cast<void>(files_.release());
    }
    io_uring_queue_exit(&ring_);
  }
  UringBatchProbe(const UringBatchProbe&) = delete;
  UringBatchProbe& operator=(const UringBatchProbe&) = delete;

  // Sets up the ring; false where the kernel refuses it or lacks what the probe needs.
  bool Start() {
    // Completions that workers finish wait for our next entry into the kernel instead of
    // interrupting us, which we make at every wait anyway; kernels before 5.19 lack the flag.
    io_uring_params params{};
    params.flags = IORING_SETUP_CQSIZE | IORING_SETUP_COOP_TASKRUN;
    params.cq_entries = kCompletionQueueSize;
    int status = io_uring_queue_init_params(kQueueSize, &ring_, &params);
    if (status == -EINVAL) {
      params = io_uring_params{};
      params.flags = IORING_SETUP_CQSIZE;
      params.cq_entries = kCompletionQueueSize;
      status = io_uring_queue_init_params(kQueueSize, &ring_, &params);
    }
    if (status != 0) return false;
    ready_ = true;
    if (!KernelSupports(ring_, params)) return false;
    if (io_uring_register_files_sparse(&ring_, kWindow) != 0) return false;
    unsigned workers[2] = {kWorkers, 0};  // bounded work (files) only; 0 leaves the rest
    io_uring_register_iowq_max_workers(&ring_, workers);  // a kernel without it still works
    open_flags_ = OpensMayWait(".") ? IOSQE_ASYNC : 0;
    return true;
  }

  std::size_t Capacity() const override { return kWindow; }

  void Queue(const char* name) override {
    if (tail_ - head_ >= kWindow || !Room(kStepsPerFile)) {
      broken_ = true;
      return;
    }
    const unsigned slot = static_cast<unsigned>(tail_++ % kWindow);
    files_[slot] = File{};
    io_uring_sqe* open = io_uring_get_sqe(&ring_);
    io_uring_sqe* check = io_uring_get_sqe(&ring_);
    io_uring_sqe* read = io_uring_get_sqe(&ring_);
    io_uring_sqe* close = io_uring_get_sqe(&ring_);
    // As the one-by-one probe of a listed file: a link made in its place since fails with ELOOP.
    io_uring_prep_openat_direct(open, AT_FDCWD, name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW,
                                0, slot);
    open->flags |= IOSQE_IO_LINK | open_flags_;
    io_uring_sqe_set_data64(open, Tag(slot, kOpen));

    // A FIFO put in the file's place fails this advice with ESPIPE, so its read, which the kernel
    // would park until a writer writes, is never made. The advice is a no-op for the file.
    io_uring_prep_fadvise(check, static_cast<int>(slot), 0, 0, POSIX_FADV_NORMAL);
    check->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
    io_uring_sqe_set_data64(check, Tag(slot, kCheck));

    io_uring_prep_read(read, static_cast<int>(slot), files_[slot].bytes, 3, 0);
    // The close must follow a failed read too, or the slot stays taken.
    read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    io_uring_sqe_set_data64(read, Tag(slot, kRead));

    io_uring_prep_close_direct(close, slot);
    io_uring_sqe_set_data64(close, Tag(slot, kClose));
  }

  ProbeWait TakeOldest(ProbeResult& result, int timeout_ms) override {
    if (broken_ || head_ == tail_) return ProbeWait::kBroken;
    Reap();
    if (!OldestDone()) {
      if (!Submit()) return ProbeWait::kBroken;
      Reap();
    }
    if (!OldestDone()) {
      const ProbeWait waited = AwaitOldest(timeout_ms);
      if (waited != ProbeWait::kReady) return waited;
      if (!OldestDone()) return GiveUpOldest(result);
    }
    result = Result(files_[head_++ % kWindow]);
    late_ = false;
    return ProbeWait::kReady;
  }

 private:
  struct File {
    int open = 0, check = 0, read = 0, close = 0;
    unsigned steps_done = 0;
    unsigned char bytes[3] = {};
  };

  bool OldestDone() const { return files_[head_ % kWindow].steps_done == kStepsPerFile; }

  // Waits until the oldest file is done, the time given runs out, or its patience does (then
  // kReady with the file not done).
  ProbeWait AwaitOldest(int timeout_ms) {
    const Clock::time_point now = Clock::now();
    if (awaited_ != head_) {
      awaited_ = head_;
      patience_ends_ = now + patience_;
    }
    const bool for_screen =
        timeout_ms >= 0 && now + std::chrono::milliseconds(timeout_ms) < patience_ends_;
    const Clock::time_point until =
        for_screen ? now + std::chrono::milliseconds(timeout_ms) : patience_ends_;
    while (!OldestDone()) {
      // Once the oldest file is late, or other files were seen to hang, a wait must not ask for
      // completions that may never come: it returns on each one.
      const bool batch = !late_ && !stalled_;
      const ProbeWait waited = Wait(until, batch ? kCompletionsPerWait : 1);
      if (waited == ProbeWait::kBroken) {
        broken_ = true;
        return waited;
      }
      Reap();
      if (waited != ProbeWait::kTimedOut) continue;
      if (OldestDone()) {
        stalled_ = stalled_ || batch;
      } else if (for_screen) {
        late_ = true;
        return waited;
      } else {
        return ProbeWait::kReady;  // past its patience
      }
    }
    return ProbeWait::kReady;
  }

  // Cancels the oldest file's steps and hands it back once they are in; kBroken if they are not.
  ProbeWait GiveUpOldest(ProbeResult& result) {
    const std::uint64_t oldest = head_;
    CancelFrom(oldest, oldest + 1);
    const Clock::time_point until = Clock::now() + kCancelWait;
    while (!OldestDone()) {
      if (!Submit() || Wait(until, 1) != ProbeWait::kReady) {
        broken_ = true;
        return ProbeWait::kBroken;
      }
      Reap();
    }
    ++head_;
    late_ = stalled_ = false;
    result = ProbeResult::kCancelled;
    return ProbeWait::kReady;
  }

  // Asks the kernel to cancel the steps of the files queued from first up to last that are not
  // done yet. A step that has already finished, or is not yet issued, is simply not found.
  void CancelFrom(std::uint64_t first, std::uint64_t last = ~std::uint64_t{0}) {
    for (std::uint64_t file = first; file < std::min(last, tail_); ++file) {
      const unsigned slot = static_cast<unsigned>(file % kWindow);
      if (files_[slot].steps_done == kStepsPerFile) continue;
      for (const Step step : {kOpen, kCheck, kRead}) {
        if (!Room(1)) return;
        io_uring_sqe* cancel = io_uring_get_sqe(&ring_);
        io_uring_prep_cancel64(cancel, Tag(slot, step), 0);
        io_uring_sqe_set_data64(cancel, kCancelTag);
      }
    }
    Submit();
  }

  // Waits, up to a deadline, until nothing is in flight; false if something still is.
  bool AwaitAll(Clock::time_point until) {
    while (InFlight() > 0) {
      if (!Submit() || Wait(until, 1) != ProbeWait::kReady) return false;
      Reap();
    }
    return true;
  }

  // True once the queue has room for count more steps, which it makes by submitting.
  bool Room(unsigned count) {
    if (io_uring_sq_space_left(&ring_) < count) Submit();
    return io_uring_sq_space_left(&ring_) >= count;
  }

  // Hands every queued step to the kernel; false if the ring itself failed.
  bool Submit() {
    for (;;) {
      const int submitted = io_uring_submit(&ring_);
      if (submitted >= 0) {
        submitted_ += static_cast<unsigned>(submitted);
        return true;
      }
      if (submitted == -EINTR) continue;
      // Short of memory or of room for completions: the steps in flight free both.
      return (submitted == -EAGAIN || submitted == -EBUSY) && InFlight() > 0;
    }
  }

  // Waits until at least wanted completions are in (fewer when fewer are in flight) or until the
  // deadline.
  ProbeWait Wait(Clock::time_point until, unsigned wanted) {
    const unsigned in_flight = InFlight();
    if (in_flight == 0) return ProbeWait::kBroken;  // nothing could ever come
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return ProbeWait::kTimedOut;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    __kernel_timespec timeout{};
    timeout.tv_sec = ns / 1000000000;
    timeout.tv_nsec = ns % 1000000000;
    io_uring_cqe* cqe;
    const int waited =
        io_uring_wait_cqes(&ring_, &cqe, std::min(in_flight, wanted), &timeout, nullptr);
    if (waited == 0 || waited == -EINTR) return ProbeWait::kReady;
    if (waited == -ETIME) return ProbeWait::kTimedOut;
    return ProbeWait::kBroken;
  }

  // Records every completion that has arrived.
  void Reap() {
    unsigned head;
    unsigned seen = 0;
    io_uring_cqe* cqe;
    io_uring_for_each_cqe(&ring_, head, cqe) {
      Record(io_uring_cqe_get_data64(cqe), cqe->res);
      ++seen;
    }
    io_uring_cq_advance(&ring_, seen);
    reaped_ += seen;
    if (InFlight() == 0) stalled_ = false;
  }

  unsigned InFlight() const { return submitted_ - reaped_; }

  void Record(std::uint64_t tag, int result) {
    if (tag == kCancelTag) return;
    File& file = files_[tag / kStepsPerFile];
    switch (tag % kStepsPerFile) {
      case kOpen:
        file.open = result;
        break;
      case kCheck:
        file.check = result;
        break;
      case kRead:
        file.read = result;
        break;
      default:
        file.close = result;
    }
    ++file.steps_done;
  }

  // The first step that failed decides, as in the one-by-one probe; a FIFO or a directory put in
  // the file's place is no regular file.
  static ProbeResult Result(const File& file) {
    if (file.open < 0) return ProbeResult::kFailed;
    if (file.check == -ESPIPE || file.read == -EISDIR) return ProbeResult::kNoMark;
    if (file.check < 0 || file.read < 0 || file.close < 0) return ProbeResult::kFailed;
    return IsUTF8BOM(file.bytes, file.read) ? ProbeResult::kMark : ProbeResult::kNoMark;
  }

  static std::uint64_t Tag(unsigned slot, Step step) {
    return std::uint64_t{slot} * kStepsPerFile + step;
  }

  io_uring ring_{};
  bool ready_ = false;
  bool broken_ = false;
  bool late_ = false;     // a wait for the oldest file has timed out
  bool stalled_ = false;  // a wait ran out with the oldest done: some file in flight may hang
  unsigned char open_flags_ = 0;
  std::chrono::milliseconds patience_;
  std::unique_ptr<File[]> files_;
  std::uint64_t head_ = 0;                     // the oldest file not yet taken
  std::uint64_t tail_ = 0;                     // the next file to queue
  std::uint64_t awaited_ = ~std::uint64_t{0};  // the file whose patience runs
  Clock::time_point patience_ends_{};
  unsigned submitted_ = 0;  // steps handed to the kernel, modulo 2^32 like reaped_
  unsigned reaped_ = 0;
};

std::unique_ptr<BatchProbe> OpenRing(std::chrono::milliseconds patience) {
  auto probe = std::make_unique<UringBatchProbe>(patience);
  if (!probe->Start()) return nullptr;
  return probe;
}

// One lane per processor the process may run on, up to kMostLanes.
unsigned LaneCount() {
  cpu_set_t processors;
  if (sched_getaffinity(0, sizeof processors, &processors) != 0) return 1;
  return std::clamp(static_cast<unsigned>(CPU_COUNT(&processors)), 1u, kMostLanes);
}

}  // namespace

std::unique_ptr<BatchProbe> OpenBatchProbe(std::chrono::milliseconds patience, unsigned lanes,
                                           std::size_t spread_from) {
  std::unique_ptr<BatchProbe> first = OpenRing(patience);
  if (lanes == kLanePerProcessor) lanes = LaneCount();
  if (first == nullptr || lanes < 2) return first;
  LaneSpread spread;
  spread.lanes = lanes;
  spread.from = spread_from;
  // A lane's probe answers each file within its patience and the cancel's wait.
  spread.longest_wait = patience + kCancelWait + std::chrono::seconds(1);
  return SpreadOverLanes(
      std::move(first), [patience] { return OpenRing(patience); }, spread);
}

}  // namespace bomscan
