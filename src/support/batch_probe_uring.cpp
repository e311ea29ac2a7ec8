// Probes through io_uring: for each file an open into a registered ("direct") descriptor slot and
// a linked check of what was opened; then, once the check says that it may be read as the
// one-by-one probe reads it, a read of three bytes and a hard-linked close. Where a close does
// more than free a slot (a server's file system), the open takes a plain descriptor, and the check
// follows in a round of its own. The kernel does the same open, read and close as the one-by-one
// probe; whatever it cannot answer as that probe would, that probe decides. A window of files stays
// in flight: as the oldest are taken, new ones are queued behind them, so the kernel never idles
// at the tail of a batch and opens that wait for the disk run side by side. Each file is awaited
// as long as it takes, as the one-by-one probe would await it; whatever is in flight when the
// engine goes is cancelled, and what was queued and never submitted is dropped.
#include <fcntl.h>
#include <liburing.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "support/batch_helper.h"
#include "support/batch_lanes.h"
#include "support/batch_probe.h"
#include "support/bom_probe.h"
#include "support/file_system.h"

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

// How a wait on the ring ended.
enum class RingWait {
  kSome,       // completions may have come
  kTimedOut,   // the deadline came first
  kRingFailed  // the ring itself failed, or nothing was in flight to come
};

// How the ring tells what it may read as the one-by-one probe reads a file from what that probe
// must decide: a FIFO, a terminal or another device put in the file's place, whose read the ring
// would make from where it stands. What the check refuses is handed over.
enum class Check : unsigned char {
  // sync_file_range asked to do nothing, which refuses all but regular files, block devices,
  // directories and links: any file system, but in a worker, and in a round of its own, since its
  // failure does not cancel what is linked to it.
  kOwnRound,
  // A read of no bytes with RWF_NOWAIT, linked before the read, which refuses every file without
  // FMODE_NOWAIT: FIFOs, terminals and most devices, but regular files of ext4, xfs and btrfs
  // pass. In the submitting thread, one round.
  kNoWaitRead,
  // O_DIRECT in the open, which only regular files of a file system that does direct I/O and
  // block devices take: on tmpfs its reads are the page cache's. One round.
  kDirectOpen,
};

// How a ring sends its files to the kernel.
struct RingUse {
  unsigned char open_flags;  // IOSQE_ASYNC where each open goes to a worker
  unsigned in_flight;        // the most files in the kernel at once
  // Opens take descriptors of the process, whose close flushes as close(2) does (a FUSE FLUSH,
  // a network file system's write-back), where a direct descriptor's close only frees its slot.
  bool plain_descriptors;
  Check check;
};

// Where opens go to the workers, no more files are in the kernel than there are workers: a file
// whose open a server never answers holds its worker, and the check of a file before it still
// finds one.
constexpr RingUse kServerRing{IOSQE_ASYNC, kWorkers, true, Check::kOwnRound};
constexpr RingUse LocalRing(Check check) { return {0, kWindow, false, check}; }
// The descriptors a ring of plain descriptors needs at least: its files in flight and the few of
// the process, with room to spare, so that its opens never find the table full themselves.
constexpr rlim_t kPlainDescriptorsNeeded = 4 * kWorkers;

// How long the proof of a check at a ring's start may wait for the kernel's answer.
constexpr std::chrono::seconds kProofWait{1};

// A terminal and a FIFO to prove a check on, opened as a listed file is, with flags besides:
// /dev/ptmx, and a pipe opened again through /proc, as a FIFO in a folder is opened.
class StreamsToProve {
 public:
  explicit StreamsToProve(int flags) {
    const int how = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | flags;
    terminal_ = open("/dev/ptmx", how);
    terminal_error_ = errno;
    if (pipe2(pipe_, O_CLOEXEC) != 0) return;
    fifo_ = open(("/proc/self/fd/" + std::to_string(pipe_[0])).c_str(), how);
    fifo_error_ = errno;
  }
  ~StreamsToProve() {
    for (const int fd : {terminal_, fifo_, pipe_[0], pipe_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  StreamsToProve(const StreamsToProve&) = delete;
  StreamsToProve& operator=(const StreamsToProve&) = delete;

  // True when both were opened.
  bool Opened() const { return terminal_ >= 0 && fifo_ >= 0; }
  // True when the pipe was made and the opens of both failed with error.
  bool Refused(int error) const {
    return pipe_[0] >= 0 && terminal_ < 0 && fifo_ < 0 && terminal_error_ == error &&
           fifo_error_ == error;
  }
  int terminal() const { return terminal_; }
  int fifo() const { return fifo_; }

 private:
  int terminal_ = -1;
  int fifo_ = -1;
  int terminal_error_ = 0;
  int fifo_error_ = 0;
  int pipe_[2] = {-1, -1};
};

// True where, on this kernel, O_DIRECT refuses a terminal and a FIFO with EINVAL and a tmpfs file
// takes it: a file made in memory, opened again through /proc.
bool DirectOpenTellsFiles() {
  if (!StreamsToProve(O_DIRECT).Refused(EINVAL)) return false;
  const int memory = memfd_create("bomscan", MFD_CLOEXEC);
  if (memory < 0) return false;
  const int direct =
      open(("/proc/self/fd/" + std::to_string(memory)).c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  close(memory);
  if (direct < 0) return false;
  close(direct);
  return true;
}

// The check for the files of directory's file system; the one-round checks only where they are
// known to pass its regular files.
Check CheckFor(const char* directory) {
  struct statfs file_system;
  if (statfs(directory, &file_system) != 0) return Check::kOwnRound;
  switch (static_cast<unsigned long>(file_system.f_type)) {
    case BTRFS_SUPER_MAGIC:
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
      return Check::kNoWaitRead;
    case TMPFS_MAGIC:
      return DirectOpenTellsFiles() ? Check::kDirectOpen : Check::kOwnRound;
    default:
      return Check::kOwnRound;
  }
}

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
    if (use_.check == Check::kNoWaitRead && !NoWaitReadRefusesStreams()) {
      use_.check = Check::kOwnRound;
    }
    if (use_.plain_descriptors) return HasDescriptorsToSpare();
    if (io_uring_register_files_sparse(&ring_, kWindow) != 0) return false;
    unsigned workers[2] = {kWorkers, 0};  // bounded work (files) only; 0 leaves the rest
    io_uring_register_iowq_max_workers(&ring_, workers);  // a kernel without it still works
    return true;
  }

  std::size_t Capacity() const override { return kWindow; }

  // The check its files get, which the ring's start has proved on this kernel.
  Check check() const { return use_.check; }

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
    unsigned char steps_made = 0;  // a bit for each step made ready, or skipped
    unsigned char steps_in = 0;    // a bit for each step whose result is in
    unsigned char bytes[3] = {};

    bool Made(Step step) const { return (steps_made & (1u << step)) != 0; }
    bool In(Step step) const { return (steps_in & (1u << step)) != 0; }
    bool RoundIn() const { return (steps_made & ~steps_in) == 0; }
    bool Done() const { return steps_in == (1u << kStepsPerFile) - 1; }
  };

  bool OldestDone() const { return files_[head_ % kWindow].Done(); }

  // True where, on this kernel, a read of no bytes with RWF_NOWAIT fails on a terminal and on a
  // FIFO.
  bool NoWaitReadRefusesStreams() {
    const StreamsToProve streams(0);
    return streams.Opened() && ReadOfNothingFails(streams.terminal()) &&
           ReadOfNothingFails(streams.fifo());
  }

  // Submits a read of no bytes with RWF_NOWAIT before any file is queued and awaits its answer.
  bool ReadOfNothingFails(int fd) {
    assert(in_flight_ == 0 && "a proof with files in flight");
    // Counted in flight, so that an answer that comes after the wait is reaped as a cancel's.
    io_uring_sqe* read = NextStep();
    io_uring_prep_read(read, fd, files_[0].bytes, 0, 0);
    read->rw_flags = RWF_NOWAIT;
    io_uring_sqe_set_data64(read, kCancelTag);
    __kernel_timespec timeout{std::chrono::seconds(kProofWait).count(), 0};
    io_uring_cqe* cqe = nullptr;
    if (io_uring_submit_and_wait_timeout(&ring_, &cqe, 1, &timeout, nullptr) < 0 ||
        cqe == nullptr) {
      return false;
    }
    const int result = cqe->res;
    io_uring_cqe_seen(&ring_, cqe);
    --in_flight_;
    return result < 0;
  }

  // Raises the limit of open descriptors as far as it goes; false when it is still so low that
  // an open could fail for the ring's own files, which the one-by-one probe would not meet.
  static bool HasDescriptorsToSpare() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= kPlainDescriptorsNeeded;
  }

  ProbeAnswer Break() {
    broken_ = true;
    return {ProbeResult::kBroken};
  }

  // Makes ready the next round of the files whose last round is in, then the opens of the files
  // queued since, as many as the ring takes; false if the ring itself failed.
  bool PrepareQueued() {
    // The next rounds first: the oldest file may wait for its own.
    for (; !next_round_.empty(); next_round_.pop_front()) {
      if (!Room(2)) return in_flight_ > 0;
      PrepareNextRound(next_round_.front());
    }
    // A file's chain goes to the kernel in one submission, or its links would be cut.
    for (; prepared_ < tail_ && prepared_ - head_ < use_.in_flight; ++prepared_) {
      if (!Room(kStepsPerFile)) return in_flight_ > 0;
      PrepareOpen(static_cast<unsigned>(prepared_ % kWindow));
    }
    return true;
  }

  // The check of a plain descriptor, once its open is in; the read and close of what passed its
  // check; only the close of what the check refused.
  void PrepareNextRound(unsigned slot) {
    const File& file = files_[slot];
    if (!file.Made(kCheck)) {
      PrepareCheck(slot, 0);
    } else if (file.results[kCheck] < 0) {
      PrepareClose(slot);
    } else {
      PrepareRead(slot);
    }
  }

  // As the one-by-one probe of a listed file: a link made in its place since fails with ELOOP.
  // Something mounted in its place, which may be a server's and hold the open, fails with EXDEV;
  // both are left to the one-by-one probe, in its turn. A slot's open is followed by its check at
  // once; a plain descriptor is known only once its open is in.
  void PrepareOpen(unsigned slot) {
    File& file = files_[slot];
    io_uring_sqe* open = NextStep(slot, kOpen);
    if (use_.plain_descriptors) {
      io_uring_prep_openat2(open, AT_FDCWD, file.name, &kPlainOpenHow);
      open->flags |= use_.open_flags;
      return;
    }
    open_how* how = use_.check == Check::kDirectOpen ? &kDirectOpenHow : &kOpenHow;
    io_uring_prep_openat2_direct(open, AT_FDCWD, file.name, how, slot);
    open->flags |= IOSQE_IO_LINK | use_.open_flags;
    switch (use_.check) {
      case Check::kOwnRound:
        PrepareCheck(slot, IOSQE_FIXED_FILE);
        return;
      case Check::kNoWaitRead:
        PrepareNoWaitCheck(slot);
        PrepareRead(slot);
        return;
      case Check::kDirectOpen:
        // The open itself was the check.
        file.steps_made |= 1u << kCheck;
        Set(file, kCheck, 0);
        PrepareRead(slot);
        return;
    }
  }

  void PrepareCheck(unsigned slot, unsigned char fixed) {
    io_uring_sqe* check = NextStep(slot, kCheck);
    io_uring_prep_sync_file_range(check, Descriptor(slot), 0, 0, 0);
    check->flags |= fixed;
  }

  // A refusal cancels the read linked to it, and the close behind, which the next round makes
  // again; a cold file passes without being read.
  void PrepareNoWaitCheck(unsigned slot) {
    io_uring_sqe* check = NextStep(slot, kCheck);
    io_uring_prep_read(check, Descriptor(slot), files_[slot].bytes, 0, 0);
    check->rw_flags = RWF_NOWAIT;
    check->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
  }

  // The read and close of a file whose check passed or is linked before them.
  void PrepareRead(unsigned slot) {
    io_uring_sqe* read = NextStep(slot, kRead);
    io_uring_prep_read(read, Descriptor(slot), files_[slot].bytes, 3, 0);
    // The close must follow a failed read too, or the descriptor stays taken.
    read->flags |= (use_.plain_descriptors ? 0 : IOSQE_FIXED_FILE) | IOSQE_IO_HARDLINK;
    PrepareClose(slot);
  }

  void PrepareClose(unsigned slot) {
    io_uring_sqe* close = NextStep(slot, kClose);
    if (use_.plain_descriptors) {
      io_uring_prep_close(close, Descriptor(slot));
    } else {
      io_uring_prep_close_direct(close, slot);
    }
  }

  // The descriptor a file's steps after its open name: its slot, or what its open returned.
  int Descriptor(unsigned slot) const {
    return use_.plain_descriptors ? files_[slot].results[kOpen] : static_cast<int>(slot);
  }

  // A step that is never made counts as cancelled.
  static void Skip(File& file, Step step) {
    file.steps_made |= static_cast<unsigned char>(1u << step);
    Set(file, step, -ECANCELED);
  }

  static void Set(File& file, Step step, int result) {
    assert(!file.In(step) && "a step recorded twice");
    file.results[step] = result;
    file.steps_in |= static_cast<unsigned char>(1u << step);
  }

  // Asks the kernel to cancel the steps of the submitted files that are not done yet; reads not
  // yet submitted are dropped. A step that has already finished, or is not yet issued, is simply
  // not found.
  void CancelInFlight() {
    next_round_.clear();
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

  // An entry in the submission queue, which Room has made sure of.
  io_uring_sqe* NextStep() {
    ++in_flight_;
    return io_uring_get_sqe(&ring_);
  }

  // The entry of a file's step, tagged with it.
  io_uring_sqe* NextStep(unsigned slot, Step step) {
    File& file = files_[slot];
    assert(!file.Made(step) && "a step made twice");
    file.steps_made |= static_cast<unsigned char>(1u << step);
    io_uring_sqe* sqe = NextStep();
    io_uring_sqe_set_data64(sqe, Tag(slot, step));
    return sqe;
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
    if (!file.RoundIn() || (file.Done() && !CloseCancelledByCheck(file))) return;
    NextRound(slot);
  }

  // A refused check cancels the steps linked behind it, the close too, which leaves the slot
  // taken.
  static bool CloseCancelledByCheck(const File& file) {
    return file.results[kOpen] >= 0 && file.results[kCheck] < 0 &&
           file.results[kClose] == -ECANCELED;
  }

  // Once every step made of a file is in, what is left to make: nothing after a failed open; the
  // check of a plain descriptor; the read and close of what passed its check; the close of what
  // it refused, made again where the refusal cancelled it along the chain.
  void NextRound(unsigned slot) {
    File& file = files_[slot];
    if (file.results[kOpen] < 0) {
      for (const Step step : {kCheck, kRead, kClose}) {
        if (!file.Made(step)) Skip(file, step);
      }
      return;
    }
    if (file.Made(kCheck) && file.results[kCheck] < 0) {
      if (!file.Made(kRead)) Skip(file, kRead);
      if (file.In(kClose)) {
        const unsigned char close = static_cast<unsigned char>(~(1u << kClose));
        file.steps_made &= close;
        file.steps_in &= close;
      }
    }
    next_round_.push_back(slot);
  }

  // The first step that failed decides, as in the one-by-one probe; what the ring cannot answer
  // as that probe would is handed over to it.
  ProbeAnswer Answer(const File& file) const {
    const int* results = file.results;
    if (results[kOpen] < 0) return OpenFailed(-results[kOpen]);
    // What the check refuses is no regular file, or a device that the one-by-one probe may read
    // at an offset; that probe decides, and takes no byte of a FIFO or a terminal either.
    if (results[kCheck] < 0) return {ProbeResult::kHandedOver};
    if (results[kRead] < 0) return ReadFailed(-results[kRead]);
    // After EINTR the descriptor is released all the same, as the one-by-one probe's is.
    if (results[kClose] == -ECANCELED) return {ProbeResult::kHandedOver};
    if (results[kClose] < 0 && results[kClose] != -EINTR) {
      return {ProbeResult::kFailed, -results[kClose], ProbeStep::kClose};
    }
    const bool marked = IsUTF8BOM(file.bytes, results[kRead]);
    return {marked ? ProbeResult::kMark : ProbeResult::kNoMark};
  }

  // Failures of an open that the ring may cause itself, not the file: a cancel, the system's
  // table of open files, which holds the ring's many files, a link, which the one-by-one probe
  // follows where the ring does not, and something mounted in the file's place, which the ring's
  // open does not cross, and where the open is the check, an EINVAL of what O_DIRECT refuses. A
  // slot takes no descriptor of the process, and a ring of plain ones has room for all its files,
  // so an EMFILE is the file system's own.
  ProbeAnswer OpenFailed(int error) const {
    if (error == EINVAL && use_.check == Check::kDirectOpen) return {ProbeResult::kHandedOver};
    switch (error) {
      case ECANCELED:
      case ELOOP:
      case ENFILE:
      case EXDEV:
        return {ProbeResult::kHandedOver};
      default:
        return {ProbeResult::kFailed, error, ProbeStep::kOpen};
    }
  }

  // Failures of a read that the one-by-one probe would not meet so: a cancel, an interrupt, after
  // which it reads again, an EAGAIN that the ring's own non-blocking attempt may cause, a file
  // that cannot be read at an offset, which it reads from where it stands, and EISDIR, which is
  // a directory put in the file's place unless the file system says so of a file. Any other
  // failure is that of what passed the check, a regular file.
  static ProbeAnswer ReadFailed(int error) {
    switch (error) {
      case ECANCELED:
      case EINTR:
      case EAGAIN:
      case ESPIPE:
      case EISDIR:
        return {ProbeResult::kHandedOver};
      default:
        return {ProbeResult::kFailed, error, ProbeStep::kRead};
    }
  }

  static std::uint64_t Tag(unsigned slot, Step step) {
    return std::uint64_t{slot} * kStepsPerFile + step;
  }

  static inline open_how kOpenHow{O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0,
                                  RESOLVE_NO_XDEV};
  static inline open_how kDirectOpenHow{O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_DIRECT, 0,
                                        RESOLVE_NO_XDEV};
  static inline open_how kPlainOpenHow{O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0,
                                       RESOLVE_NO_XDEV};

  io_uring ring_{};
  bool ready_ = false;
  bool broken_ = false;
  RingUse use_;
  std::unique_ptr<File[]> files_;
  std::uint64_t head_ = 0;           // the oldest file not yet taken
  std::uint64_t prepared_ = 0;       // the next file whose steps are to be made ready
  std::uint64_t tail_ = 0;           // the next file to queue
  std::deque<unsigned> next_round_;  // the slots whose last round is in and whose next is not made
  // Steps made ready and not yet come back; those not yet submitted go with the next wait.
  unsigned in_flight_ = 0;
};

std::unique_ptr<BatchProbe> OpenRing(RingUse use) {
  auto probe = std::make_unique<UringBatchProbe>(use);
  if (!probe->Start()) return nullptr;
  return probe;
}

bool StandardStreamsOpen() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) return false;
  }
  return true;
}

// True where an orphaned process of ours becomes our own child again.
bool OrphansComeBack() {
  int subreaper = 0;
  return getpid() == 1 || (prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0);
}

// One lane per processor the process may run on, up to kMostLanes.
unsigned LaneCount() {
  cpu_set_t processors;
  if (sched_getaffinity(0, sizeof processors, &processors) != 0) return 1;
  return std::clamp(static_cast<unsigned>(CPU_COUNT(&processors)), 1u, kMostLanes);
}

}  // namespace

std::unique_ptr<BatchProbe> OpenBatchProbe(unsigned lanes, std::size_t spread_from) {
  // A descriptor of the engine in the place of a closed standard stream would take the run's
  // input or output.
  if (!StandardStreamsOpen()) return nullptr;
  // A process cannot end while its ring has an open in flight that a server holds, so where
  // opens may wait the ring lives in a helper process that the run never waits for. There each
  // open goes to a worker, so that one slow file holds up none of the files before it. A helper
  // that would come back to the run as its child (the first process of a PID namespace, or a
  // subreaper) could hold the run's end: there files are probed one by one.
  if (OpensMayWait(".")) {
    if (OrphansComeBack()) return nullptr;
    return ProbeInHelper([] { return OpenRing(kServerRing); });
  }
  auto first = std::make_unique<UringBatchProbe>(LocalRing(CheckFor(".")));
  if (!first->Start()) return nullptr;
  if (lanes == kLanePerProcessor) lanes = LaneCount();
  if (lanes < 2) return first;
  // The lanes' rings take the check that the first ring's start has proved.
  const RingUse use = LocalRing(first->check());
  LaneSpread spread;
  spread.lanes = lanes;
  spread.from = spread_from;
  return SpreadOverLanes(
      std::move(first), [use] { return OpenRing(use); }, spread);
}

}  // namespace bomscan
