// Probes through io_uring: for each file an open into a registered ("direct") descriptor slot and
// a linked check of what was opened; then, once the check says that it may be read as the
// one-by-one probe reads it, a read of three bytes and a hard-linked close. The kernel does the
// same open, read and close as the one-by-one probe. A window of files stays
// in flight: as the oldest are taken, new ones are queued behind them, so the kernel never idles
// at the tail of a batch and opens that wait for the disk run side by side. Each file is awaited
// as long as it takes, as the one-by-one probe would await it; whatever is in flight when the
// engine goes is cancelled, and what was queued and never submitted is dropped.
#include <fcntl.h>
#include <liburing.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

#include "support/batch_helper.h"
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
// A wait that returns for fewer completions than this costs more than it brings; it lasts no
// longer than kBatchWait, so that a file that takes long elsewhere in the window holds up no other.
constexpr unsigned kCompletionsPerWait = 32 * kStepsPerFile;
constexpr std::chrono::milliseconds kBatchWait{1};
// Opens and reads that wait for a cold disk are handed to io-wq's workers: enough of them to keep
// a disk's queue full, few enough to stay cheap.
constexpr unsigned kWorkers = 16;
// How long cancelled steps may take to come back when the engine goes; their buffers are kept
// past that.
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
  const bool supported = io_uring_opcode_supported(probe, IORING_OP_OPENAT2) &&
                         io_uring_opcode_supported(probe, IORING_OP_SYNC_FILE_RANGE) &&
                         io_uring_opcode_supported(probe, IORING_OP_READ) &&
                         io_uring_opcode_supported(probe, IORING_OP_CLOSE) &&
                         io_uring_opcode_supported(probe, IORING_OP_ASYNC_CANCEL);
  io_uring_free_probe(probe);
  return supported;
}

// True where an open may wait for a server or a daemon, which may never answer. On a local disk
// the kernel opens a file whose name it has cached in the thread that submits, and holds the
// answers submitted with it until the open returns, which is quick.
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

// How a wait on the ring ended.
enum class RingWait {
  kSome,       // completions may have come
  kTimedOut,   // the deadline came first
  kRingFailed  // the ring itself failed, or nothing was in flight to come
};

// How a ring sends its files to the kernel.
struct RingUse {
  unsigned char open_flags;  // IOSQE_ASYNC where each open goes to a worker
  unsigned in_flight;        // the most files in the kernel at once
};

// Where opens go to the workers, no more files are in the kernel than there are workers: a file
// whose open a server never answers holds its worker, and the check of a file before it still
// finds one.
constexpr RingUse kLocalRing{0, kWindow};
constexpr RingUse kServerRing{IOSQE_ASYNC, kWorkers};

class UringBatchProbe final : public BatchProbe {
 public:
  explicit UringBatchProbe(RingUse use) : use_(use), files_(new File[kWindow]) {}
  ~UringBatchProbe() override {
    if (!ready_) return;
    // The files never submitted are dropped with the ring: their names reach no kernel.
    if (in_flight_ > 0) {
      CancelInFlight();
      // The kernel may yet write into the buffers of what did not come back: they are kept.
      if (!AwaitAll(Deadline::After(kCancelWait))) static_cast<void>(files_.release());
    }
    io_uring_queue_exit(&ring_);
  }
  UringBatchProbe(const UringBatchProbe&) = delete;
  UringBatchProbe& operator=(const UringBatchProbe&) = delete;

  // Sets up the ring; false where the kernel refuses it or lacks what the probe needs.
  bool Start() {
    // Completions that workers finish wait for our next wait instead of interrupting us: the
    // check of each file is made by a worker. Kernels before 6.1 lack the first set of flags,
    // before 5.19 the second.
    int status = -EINVAL;
    io_uring_params params{};
    for (const unsigned flags :
         {IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN, IORING_SETUP_COOP_TASKRUN, 0u}) {
      if (status != -EINVAL) break;
      params = io_uring_params{};
      params.flags = IORING_SETUP_CQSIZE | flags;
      params.cq_entries = kCompletionQueueSize;
      status = io_uring_queue_init_params(kQueueSize, &ring_, &params);
    }
    if (status != 0) return false;
    ready_ = true;
    if (!KernelSupports(ring_, params)) return false;
    if (io_uring_register_files_sparse(&ring_, kWindow) != 0) return false;
    unsigned workers[2] = {kWorkers, 0};  // bounded work (files) only; 0 leaves the rest
    io_uring_register_iowq_max_workers(&ring_, workers);  // a kernel without it still works
    return true;
  }

  std::size_t Capacity() const override { return kWindow; }

  // The file's steps are made ready only at the next submission, so that a name the caller
  // queued reaches the kernel only while the caller still waits for its answer.
  void Queue(const char* name) override {
    assert(tail_ - head_ < kWindow && "more files queued than Capacity()");
    if (tail_ - head_ >= kWindow) {
      broken_ = true;
      return;
    }
    files_[tail_++ % kWindow] = File{name};
  }

  // Submits what is queued and waits for the oldest file: first for many completions at once,
  // but briefly, then for the oldest file's alone.
  ProbeAnswer TakeOldest(Deadline until) override {
    assert(head_ < tail_ && "nothing queued to take");
    if (broken_ || head_ == tail_) return {ProbeResult::kBroken};
    Reap();
    for (unsigned wanted = kCompletionsPerWait; !OldestDone(); wanted = 1) {
      if (!PrepareQueued()) return Break();
      const Deadline wait_until =
          wanted == 1 ? until : Deadline::Earlier(until, Deadline::After(kBatchWait));
      const RingWait waited = SubmitAndWait(wait_until, wanted);
      if (waited == RingWait::kRingFailed) return Break();
      Reap();
      if (waited == RingWait::kTimedOut && !OldestDone() && until.Passed()) {
        return {ProbeResult::kTimedOut};
      }
    }
    return Answer(files_[head_++ % kWindow]);
  }

 private:
  // One file's request: its name, the result of each step and the bytes read.
  struct File {
    const char* name = nullptr;
    int results[kStepsPerFile] = {};
    unsigned char steps_in = 0;  // a bit for each step whose result is in
    unsigned char bytes[3] = {};

    bool In(Step step) const { return (steps_in & (1u << step)) != 0; }
    bool Done() const { return steps_in == (1u << kStepsPerFile) - 1; }
  };

  bool OldestDone() const { return files_[head_ % kWindow].Done(); }

  ProbeAnswer Break() {
    broken_ = true;
    return {ProbeResult::kBroken};
  }

  // Makes ready the reads of the files whose check is in, then the opens of the files queued
  // since, as many as the ring takes; false if the ring itself failed.
  bool PrepareQueued() {
    // The reads first: the oldest file may wait for its own.
    for (; !checked_.empty(); checked_.pop_front()) {
      if (!Room(2)) return in_flight_ > 0;
      PrepareRead(checked_.front());
    }
    for (; prepared_ < tail_ && prepared_ - head_ < use_.in_flight; ++prepared_) {
      if (!Room(2)) return in_flight_ > 0;
      PrepareOpen(static_cast<unsigned>(prepared_ % kWindow));
    }
    return true;
  }

  void PrepareOpen(unsigned slot) {
    File& file = files_[slot];
    io_uring_sqe* open = NextStep();
    io_uring_sqe* check = NextStep();
    // As the one-by-one probe of a listed file: a link made in its place since fails with ELOOP.
    // Something mounted in its place, which may be a server's and hold the open, fails with
    // EXDEV and is left to the one-by-one probe, in its turn.
    io_uring_prep_openat2_direct(open, AT_FDCWD, file.name, &kOpenHow, slot);
    open->flags |= IOSQE_IO_LINK | use_.open_flags;
    io_uring_sqe_set_data64(open, Tag(slot, kOpen));

    // Asked to do nothing, sync_file_range still refuses with ESPIPE all but regular files,
    // block devices, directories and links: a FIFO, a terminal or another device put in the
    // file's place, whose read the ring would make from where it stands, is never read. Its
    // failure does not cancel what is linked to it, so the read waits for its answer here.
    io_uring_prep_sync_file_range(check, static_cast<int>(slot), 0, 0, 0);
    check->flags |= IOSQE_FIXED_FILE;
    io_uring_sqe_set_data64(check, Tag(slot, kCheck));
  }

  // The read and close of a file whose check is in; only the close of what failed it.
  void PrepareRead(unsigned slot) {
    File& file = files_[slot];
    if (file.results[kCheck] < 0) {
      Skip(file, kRead);
    } else {
      io_uring_sqe* read = NextStep();
      io_uring_prep_read(read, static_cast<int>(slot), file.bytes, 3, 0);
      // The close must follow a failed read too, or the slot stays taken.
      read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
      io_uring_sqe_set_data64(read, Tag(slot, kRead));
    }
    io_uring_sqe* close = NextStep();
    io_uring_prep_close_direct(close, slot);
    io_uring_sqe_set_data64(close, Tag(slot, kClose));
  }

  // A step that is never made counts as cancelled.
  static void Skip(File& file, Step step) { Set(file, step, -ECANCELED); }

  static void Set(File& file, Step step, int result) {
    assert(!file.In(step) && "a step recorded twice");
    file.results[step] = result;
    file.steps_in |= static_cast<unsigned char>(1u << step);
  }

  // Asks the kernel to cancel the steps of the submitted files that are not done yet; reads not
  // yet submitted are dropped. A step that has already finished, or is not yet issued, is simply
  // not found.
  void CancelInFlight() {
    checked_.clear();
    for (std::uint64_t file = head_; file < prepared_; ++file) {
      const unsigned slot = static_cast<unsigned>(file % kWindow);
      if (files_[slot].Done()) continue;
      for (const Step step : {kOpen, kCheck, kRead}) {
        if (!Room(1)) return;
        io_uring_sqe* cancel = NextStep();
        io_uring_prep_cancel64(cancel, Tag(slot, step), 0);
        io_uring_sqe_set_data64(cancel, kCancelTag);
      }
    }
  }

  // Waits, up to a deadline, until nothing is in flight; false if something still is.
  bool AwaitAll(Deadline until) {
    while (in_flight_ > 0) {
      if (SubmitAndWait(until, 1) != RingWait::kSome) return false;
      Reap();
    }
    return true;
  }

  // A step's entry in the submission queue, which Room has made sure of.
  io_uring_sqe* NextStep() {
    ++in_flight_;
    return io_uring_get_sqe(&ring_);
  }

  // Makes room for count steps, submitting those made ready; false when there is none for now.
  bool Room(unsigned count) {
    if (io_uring_sq_space_left(&ring_) < count) io_uring_submit(&ring_);
    return io_uring_sq_space_left(&ring_) >= count;
  }

  // Hands the steps made ready to the kernel and waits until at least wanted completions are in
  // (fewer when fewer are in flight) or until the deadline, in one entry into the kernel. The
  // one place where a deadline becomes the kernel's timeout.
  RingWait SubmitAndWait(Deadline until, unsigned wanted) {
    if (in_flight_ == 0) return RingWait::kRingFailed;  // nothing could ever come
    __kernel_timespec timeout{};
    if (!until.IsNever()) {
      // A deadline that has passed still submits and takes in what has come.
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.Left()).count();
      timeout.tv_sec = ns / 1000000000;
      timeout.tv_nsec = ns % 1000000000;
    }
    io_uring_cqe* cqe;
    const int waited = io_uring_submit_and_wait_timeout(
        &ring_, &cqe, std::min(in_flight_, wanted), until.IsNever() ? nullptr : &timeout, nullptr);
    // Short of memory or of room for completions, the steps in flight free both.
    if (waited >= 0 || waited == -EINTR || waited == -EAGAIN || waited == -EBUSY) {
      return RingWait::kSome;
    }
    // A timeout is no failure: what came before it was taken in by the next Reap.
    if (waited == -ETIME) return RingWait::kTimedOut;
    return RingWait::kRingFailed;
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
    in_flight_ -= seen;
  }

  void Record(std::uint64_t tag, int result) {
    if (tag == kCancelTag) return;
    const unsigned slot = static_cast<unsigned>(tag / kStepsPerFile);
    File& file = files_[slot];
    const Step step = static_cast<Step>(tag % kStepsPerFile);
    Set(file, step, result);
    // The open and its check are in: what was opened is read, or only closed.
    if (step != kOpen && step != kCheck) return;
    if (!file.In(kOpen) || !file.In(kCheck)) return;
    if (file.results[kOpen] < 0) {
      Skip(file, kRead);
      Skip(file, kClose);  // nothing to close
    } else {
      checked_.push_back(slot);
    }
  }

  // The first step that failed decides, as in the one-by-one probe; a FIFO, a terminal or a
  // directory put in the file's place is no regular file.
  static ProbeAnswer Answer(const File& file) {
    const int* results = file.results;
    const bool opened = results[kOpen] >= 0;
    if (opened && (results[kCheck] == -ESPIPE || results[kRead] == -EISDIR)) return {};
    for (const Step step : {kOpen, kCheck, kRead, kClose}) {
      if (results[step] < 0) return {ProbeResult::kFailed, -results[step]};
    }
    const bool marked = IsUTF8BOM(file.bytes, results[kRead]);
    return {marked ? ProbeResult::kMark : ProbeResult::kNoMark, 0};
  }

  static std::uint64_t Tag(unsigned slot, Step step) {
    return std::uint64_t{slot} * kStepsPerFile + step;
  }

  static inline open_how kOpenHow{O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0,
                                  RESOLVE_NO_XDEV};

  io_uring ring_{};
  bool ready_ = false;
  bool broken_ = false;
  RingUse use_;
  std::unique_ptr<File[]> files_;
  std::uint64_t head_ = 0;        // the oldest file not yet taken
  std::uint64_t prepared_ = 0;    // the next file whose steps are to be made ready
  std::uint64_t tail_ = 0;        // the next file to queue
  std::deque<unsigned> checked_;  // the slots whose check is in and whose read is yet to be made
  // Steps made ready and not yet come back; those not yet submitted go with the next wait.
  unsigned in_flight_ = 0;
};

std::unique_ptr<BatchProbe> OpenRing(RingUse use) {
  auto probe = std::make_unique<UringBatchProbe>(use);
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

std::unique_ptr<BatchProbe> OpenBatchProbe(unsigned lanes, std::size_t spread_from) {
  // A process cannot end while its ring has an open in flight that a server holds, so where
  // opens may wait the ring lives in a helper process that the run never waits for. There each
  // open goes to a worker, so that one slow file holds up none of the files before it.
  if (OpensMayWait(".")) return ProbeInHelper([] { return OpenRing(kServerRing); });
  std::unique_ptr<BatchProbe> first = OpenRing(kLocalRing);
  if (lanes == kLanePerProcessor) lanes = LaneCount();
  if (first == nullptr || lanes < 2) return first;
  LaneSpread spread;
  spread.lanes = lanes;
  spread.from = spread_from;
  return SpreadOverLanes(
      std::move(first), [] { return OpenRing(kLocalRing); }, spread);
}

}  // namespace bomscan
