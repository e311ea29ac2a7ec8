// Probes through io_uring: for each file an open into a registered ("direct") descriptor slot, a
// linked read of three bytes and a hard-linked close. The kernel does the same open, read and
// close as the one-by-one probe. A window of files stays in flight: as the oldest are taken, new
// ones are queued behind them, so the kernel never idles at the tail of a batch and opens that
// wait for the disk run side by side.
#include <fcntl.h>
#include <liburing.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "support/batch_probe.h"
#include "support/bom_probe.h"

namespace bomscan {
namespace {

constexpr unsigned kWindow = 512;  // files in flight at most
constexpr unsigned kStepsPerFile = 3;
// Steps are submitted whenever the queue fills, so it need not hold a whole window; completions
// must all have room, or the kernel would hold them back.
constexpr unsigned kQueueSize = 512;
constexpr unsigned kCompletionQueueSize = 2048;
// A wait that returns for fewer completions than this costs more than it brings.
constexpr unsigned kCompletionsPerWait = 32 * kStepsPerFile;
// Opens and reads that wait for a cold disk are handed to io-wq's workers: enough of them to keep
// a disk's queue full, few enough to stay cheap.
constexpr unsigned kWorkers = 16;

static_assert(kWindow * kStepsPerFile <= kCompletionQueueSize);

enum Step : unsigned { kOpen, kRead, kClose };

bool KernelSupports(io_uring& ring, const io_uring_params& params) {
  // Before this feature a linked read takes its fixed file when the chain is submitted, before
  // the open has filled the slot; older kernels also ignore the slot in open and close.
  if ((params.features & IORING_FEAT_LINKED_FILE) == 0) return false;
  if ((params.features & IORING_FEAT_EXT_ARG) == 0) return false;  // timed waits
  io_uring_probe* probe = io_uring_get_probe_ring(&ring);
  if (probe == nullptr) return false;
  const bool supported = io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                         io_uring_opcode_supported(probe, IORING_OP_READ) &&
                         io_uring_opcode_supported(probe, IORING_OP_CLOSE);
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
  UringBatchProbe() : files_(kWindow) {}
  ~UringBatchProbe() override {
    if (!ready_) return;
    Drain();
    io_uring_queue_exit(&ring_);
  }
  UringBatchProbe(const UringBatchProbe&) = delete;
  UringBatchProbe& operator=(const UringBatchProbe&) = delete;

  // Sets up the ring; false where the kernel refuses it or lacks what the probe needs.
  bool Start() {
    io_uring_params params{};
    params.flags = IORING_SETUP_CQSIZE;
    params.cq_entries = kCompletionQueueSize;
    if (io_uring_queue_init_params(kQueueSize, &ring_, &params) != 0) return false;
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
    if (tail_ - head_ >= kWindow) {
      broken_ = true;
      return;
    }
    // A file's three steps go to the kernel together, or its chain would be cut.
    if (io_uring_sq_space_left(&ring_) < kStepsPerFile) Submit();
    if (io_uring_sq_space_left(&ring_) < kStepsPerFile) {
      broken_ = true;
      return;
    }
    const unsigned slot = static_cast<unsigned>(tail_++ % kWindow);
    files_[slot] = File{};
    io_uring_sqe* open = io_uring_get_sqe(&ring_);
    io_uring_sqe* read = io_uring_get_sqe(&ring_);
    io_uring_sqe* close = io_uring_get_sqe(&ring_);
    // As the one-by-one probe of a listed file: a link made in its place since fails with ELOOP.
    io_uring_prep_openat_direct(open, AT_FDCWD, name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW,
                                0, slot);
    open->flags |= IOSQE_IO_LINK | open_flags_;
    io_uring_sqe_set_data64(open, Tag(slot, kOpen));

    io_uring_prep_read(read, static_cast<int>(slot), files_[slot].bytes, 3, 0);
    // The close must follow a failed read too, or the slot stays taken.
    read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    io_uring_sqe_set_data64(read, Tag(slot, kRead));

    io_uring_prep_close_direct(close, slot);
    io_uring_sqe_set_data64(close, Tag(slot, kClose));
  }

  ProbeWait TakeOldest(ProbeResult& result, int timeout_ms) override {
    if (broken_ || head_ == tail_) return ProbeWait::kBroken;
    // Without a limit the clock is never read.
    const Clock::time_point deadline =
        timeout_ms < 0 ? Clock::time_point{} : Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      Reap();
      if (OldestDone()) break;
      if (!Submit()) return ProbeWait::kBroken;
      Reap();
      if (OldestDone()) break;
      const ProbeWait waited = Wait(timeout_ms < 0 ? nullptr : &deadline);
      if (waited == ProbeWait::kBroken) return waited;
      if (waited == ProbeWait::kTimedOut) {
        Reap();
        if (OldestDone()) break;
        return waited;
      }
    }
    result = Result(files_[head_++ % kWindow]);
    return ProbeWait::kReady;
  }

 private:
  struct File {
    int open = 0, read = 0, close = 0;
    unsigned steps_done = 0;
    unsigned char bytes[3] = {};
  };

  bool OldestDone() const { return files_[head_ % kWindow].steps_done == kStepsPerFile; }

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

  // Waits for a good share of what is in flight, or until the deadline when there is one.
  ProbeWait Wait(const Clock::time_point* deadline) {
    const unsigned in_flight = InFlight();
    if (in_flight == 0) return ProbeWait::kBroken;  // the oldest file can never complete
    const unsigned wanted = std::min(in_flight, kCompletionsPerWait);
    __kernel_timespec timeout{};
    if (deadline != nullptr) {
      const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
      if (left == Clock::duration::zero()) return ProbeWait::kTimedOut;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout.tv_sec = ns / 1000000000;
      timeout.tv_nsec = ns % 1000000000;
    }
    io_uring_cqe* cqe;
    const int waited =
        io_uring_wait_cqes(&ring_, &cqe, wanted, deadline ? &timeout : nullptr, nullptr);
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
  }

  // Waits for the files still in flight, whose buffers the kernel may yet write.
  void Drain() {
    while (InFlight() > 0) {
      io_uring_cqe* cqe;
      const int waited = io_uring_wait_cqe(&ring_, &cqe);
      if (waited != 0 && waited != -EINTR) return;
      Reap();
    }
  }

  unsigned InFlight() const { return submitted_ - reaped_; }

  void Record(std::uint64_t tag, int result) {
    File& file = files_[tag / kStepsPerFile];
    switch (tag % kStepsPerFile) {
      case kOpen:
        file.open = result;
        break;
      case kRead:
        file.read = result;
        break;
      default:
        file.close = result;
    }
    ++file.steps_done;
  }

  // The first step that failed decides, as in the one-by-one probe.
  static ProbeResult Result(const File& file) {
    ProbeResult result;
    if (file.open < 0) {
      result.error = -file.open;
    } else if (file.read < 0) {
      result.error = -file.read;
    } else if (file.close < 0) {
      result.error = -file.close;
    } else {
      result.has_bom = IsUTF8BOM(file.bytes, file.read);
    }
    return result;
  }

  static std::uint64_t Tag(unsigned slot, Step step) {
    return std::uint64_t{slot} * kStepsPerFile + step;
  }

  io_uring ring_{};
  bool ready_ = false;
  bool broken_ = false;
  unsigned char open_flags_ = 0;
  std::vector<File> files_;
  std::uint64_t head_ = 0;  // the oldest file not yet taken
  std::uint64_t tail_ = 0;  // the next file to queue
  unsigned submitted_ = 0;  // steps handed to the kernel, modulo 2^32 like reaped_
  unsigned reaped_ = 0;
};

}  // namespace

std::unique_ptr<BatchProbe> OpenBatchProbe() {
  auto probe = std::make_unique<UringBatchProbe>();
  if (!probe->Start()) return nullptr;
  return probe;
}

}  // namespace bomscan
