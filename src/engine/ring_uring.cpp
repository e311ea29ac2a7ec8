// Each file goes through the rounds that its plan gives (ring_file.h): open, type test, read of
// three bytes, close, linked where they can be; a window of files stays in flight, and what the
// type test refuses goes to the one-by-one probe.
#include "engine/ring.h"

#include <fcntl.h>
#include <liburing.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "engine/ring_file.h"
#include "engine/tuning.h"

namespace bomscan {
namespace {

// A block device passes every type test, and a failure of its read is no regular file's: the
// one-by-one probe, which finds no regular file open, answers that it has no mark.
ProbeAnswer AsTheEntryIs(ProbeAnswer answer, const char* name) {
  if (answer.result != ProbeResult::kFailed || answer.step != ProbeStep::kRead) return answer;
  struct stat status;
  if (lstat(name, &status) == 0 && S_ISBLK(status.st_mode)) return {ProbeResult::kNoMark};
  return answer;
}

constexpr unsigned kWindow = kRingWindow;
// Steps are submitted whenever the queue fills, so it need not hold a whole window: a bound
// chosen, a few rounds of the window's files at a time.
constexpr unsigned kQueueSize = 512;
// Every step of the window's files has room for its completion, or the kernel would hold them
// back.
constexpr unsigned kCompletionQueueSize = kWindow * kStepsPerFile;
constexpr unsigned kCompletionsPerWait = kFilesPerWait * kStepsPerFile;
// How long cancelled steps may take to come back when the engine goes; their buffers are kept
// past that. A bound chosen: a cancelled local step comes back in microseconds, and one that
// does not within seconds is held by something the run cannot end.
constexpr std::chrono::seconds kCancelWait{2};
static_assert(Tag(kWindow - 1, RingStep::kClose) < kNoFileTag);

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
  kSome,            // completions may have come
  kTimedOut,        // the deadline came first
  kRingFailed,      // the ring itself failed
  kNothingAwaited,  // no step was awaited, so none could ever come
};

// The descriptors a ring of plain descriptors needs at least: its files in flight and the few of
// the process, with room to spare, so that its opens never find the table full themselves.
constexpr rlim_t kPlainDescriptorsNeeded = 4 * kServerFilesInFlight;

// How long the proof of a type test at a ring's start may wait for the kernel's answer: a bound
// chosen, as the answer comes at once where the kernel gives one.
constexpr std::chrono::seconds kProofWait{1};

// A terminal and a FIFO to prove a type test on, opened as a listed file is, with flags besides:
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

class UringBatchProbe final : public BatchProbe {
 public:
  explicit UringBatchProbe(RingUse use) : use_(use), files_(new RingFile[kWindow]) {}
  ~UringBatchProbe() override {
    if (!ready_) return;
    // The files never submitted are dropped with the ring: their names reach no kernel.
    if (steps_awaited_ > 0) {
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
    if (!SetUpRing()) return false;
    ready_ = true;
    if (!KernelSupports(ring_, params_)) return false;
    if (!use_.type_test_proved && !TypeTestHolds()) use_.type_test = TypeTest::kOwnRound;
    how_ = HowToOpen(use_);
    if (use_.plain_descriptors) return RaisedDescriptorLimitSuffices();
    if (io_uring_register_files_sparse(&ring_, kWindow) != 0) return false;
    unsigned workers[2] = {kWorkers, 0};  // bounded work (files) only; 0 leaves the rest
    io_uring_register_iowq_max_workers(&ring_, workers);  // a kernel without it still works
    return true;
  }

  std::size_t Capacity() const override { return kWindow; }

  // The type test its files get, which the ring's start has proved on this kernel.
  TypeTest type_test() const { return use_.type_test; }

  // The file's steps are made ready only at the next submission, so that a name the caller
  // queued reaches the kernel only while the caller still waits for its answer.
  void Queue(const char* name) override {
    AssertWindow();
    assert(tail_ - head_ < kWindow && "more files queued than Capacity()");
    if (tail_ - head_ >= kWindow) {
      broken_ = true;
      return;
    }
    files_[tail_++ % kWindow] = RingFile{name};
  }

  // Submits what is queued and waits for the oldest file: first for many completions at once,
  // but briefly, then for the oldest file's alone.
  ProbeAnswer TakeOldest(Deadline until) override {
    AssertWindow();
    assert(head_ < tail_ && "nothing queued to take");
    if (broken_ || head_ == tail_) return {ProbeResult::kBroken};
    Reap();
    for (unsigned wanted = kCompletionsPerWait; !OldestDone(); wanted = 1) {
      if (!PrepareQueued()) return Break();
      const Deadline wait_until =
          wanted == 1 ? until : Deadline::Earlier(until, Deadline::After(kBatchWait));
      const RingWait waited = SubmitAndWait(wait_until, wanted);
      if (waited == RingWait::kRingFailed || waited == RingWait::kNothingAwaited) return Break();
      Reap();
      if (waited == RingWait::kTimedOut && !OldestDone() && until.Passed()) {
        return {ProbeResult::kTimedOut};
      }
    }
    const RingFile& file = files_[head_++ % kWindow];
    return AsTheEntryIs(AnswerOf(file, use_), file.name);
  }

 private:
  // A file whose round is in, and what to make of it next.
  struct Round {
    unsigned slot;
    RingRound next;
  };

  // Completions that workers finish wait for our next wait instead of interrupting us: the type
  // test of each file may be made by a worker. Kernels before 6.1 lack the first set of flags,
  // before 5.19 the second.
  bool SetUpRing() {
    int status = -EINVAL;
    for (const unsigned flags :
         {IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN, IORING_SETUP_COOP_TASKRUN, 0u}) {
      if (status != -EINVAL) break;
      params_ = io_uring_params{};
      params_.flags = IORING_SETUP_CQSIZE | flags;
      params_.cq_entries = kCompletionQueueSize;
      status = io_uring_queue_init_params(kQueueSize, &ring_, &params_);
    }
    return status == 0;
  }

  // The oldest file, the files whose steps are made ready and those only queued, in that order,
  // are never more than a window.
  void AssertWindow() const {
    assert(head_ <= prepared_ && prepared_ <= tail_ && tail_ <= head_ + kWindow &&
           "the window's marks out of order");
  }

  bool OldestDone() const { return files_[head_ % kWindow].Done(); }

  // True where this kernel bears out the type test of one round: it refuses a terminal and a
  // FIFO. The proofs come after the ring's setup, so that a kernel that refuses the ring costs
  // none.
  bool TypeTestHolds() {
    switch (use_.type_test) {
      case TypeTest::kNoWaitRead:
        return NoWaitReadRefusesStreams();
      case TypeTest::kDirectOpen:
        return DirectOpenTellsFiles();
      case TypeTest::kOwnRound:
        return true;
    }
    return false;
  }

  // A read of no bytes with RWF_NOWAIT fails on a terminal and on a FIFO. No regular file is
  // proved: one of ext4, xfs or btrfs that refused the read would only be handed over.
  bool NoWaitReadRefusesStreams() {
    const StreamsToProve streams(0);
    return streams.Opened() && ReadOfNothingFails(streams.terminal()) &&
           ReadOfNothingFails(streams.fifo());
  }

  // O_DIRECT refuses a terminal and a FIFO with EINVAL, and a tmpfs file takes it: a file made in
  // memory, opened again through /proc.
  static bool DirectOpenTellsFiles() {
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

  // Submits a read of no bytes with RWF_NOWAIT before any file is queued and awaits its answer.
  bool ReadOfNothingFails(int fd) {
    assert(steps_awaited_ == 0 && "a proof with files in flight");
    // Counted in flight, so that an answer that comes after the wait is reaped as a cancel's.
    io_uring_sqe* read = NextStep();
    io_uring_prep_read(read, fd, files_[0].bytes, 0, 0);
    read->rw_flags = RWF_NOWAIT;
    io_uring_sqe_set_data64(read, kNoFileTag);
    __kernel_timespec timeout{std::chrono::seconds(kProofWait).count(), 0};
    io_uring_cqe* cqe = nullptr;
    if (io_uring_submit_and_wait_timeout(&ring_, &cqe, 1, &timeout, nullptr) < 0 ||
        cqe == nullptr) {
      return false;
    }
    const int result = cqe->res;
    io_uring_cqe_seen(&ring_, cqe);
    --steps_awaited_;
    return result < 0;
  }

  // Raises the limit of open descriptors as far as it goes; false when it is still so low that
  // an open could fail for the ring's own files, which the one-by-one probe would not meet.
  static bool RaisedDescriptorLimitSuffices() {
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

  // Makes ready the next round of the files whose last round is in, then the first rounds of the
  // files queued since, as many as the ring takes; false if the ring itself failed.
  bool PrepareQueued() {
    // The next rounds first: the oldest file may wait for its own.
    for (; !next_rounds_.empty(); next_rounds_.pop_front()) {
      const Round& round = next_rounds_.front();
      if (!PrepareRound(round.slot, PlanOf(use_, round.next))) return steps_awaited_ > 0;
    }
    const RoundPlan& first = PlanOf(use_, RingRound::kFirst);
    for (; prepared_ < tail_ && prepared_ - head_ < use_.files_in_flight; ++prepared_) {
      if (!PrepareRound(static_cast<unsigned>(prepared_ % kWindow), first)) {
        return steps_awaited_ > 0;
      }
    }
    return true;
  }

  // Makes ready a round of the file in slot as its plan says; false when the queue has no room
  // for it now. A round goes to the kernel in one submission, or its links would be cut.
  bool PrepareRound(unsigned slot, const RoundPlan& plan) {
    if (!MakeRoom(plan.Entries())) return false;
    for (unsigned i = 0; i < plan.count; ++i) PrepareStep(slot, plan.steps[i]);
    return true;
  }

  // The one place where a planned step becomes an entry of the submission queue. The steps after
  // the open name the slot on direct descriptors, and the open's result on plain ones.
  void PrepareStep(unsigned slot, const PlannedStep& planned) {
    RingFile& file = files_[slot];
    if (planned.made_by_open) {
      file.TestedByOpen();
      return;
    }
    io_uring_sqe* sqe = NextStep(slot, planned.step);
    switch (planned.step) {
      case RingStep::kOpen:
        PrepareOpen(sqe, slot);
        break;
      case RingStep::kTypeTest:
        PrepareTypeTest(sqe, slot);
        break;
      case RingStep::kRead:
        PrepareRead(sqe, slot);
        break;
      case RingStep::kClose:
        PrepareClose(sqe, slot);
        break;
    }
    const bool names_a_slot = !use_.plain_descriptors && (planned.step == RingStep::kTypeTest ||
                                                          planned.step == RingStep::kRead);
    if (names_a_slot) sqe->flags |= IOSQE_FIXED_FILE;
    if (planned.link == StepLink::kLink) sqe->flags |= IOSQE_IO_LINK;
    if (planned.link == StepLink::kHardLink) sqe->flags |= IOSQE_IO_HARDLINK;
  }

  // As the one-by-one probe of a listed file: a link made in its place since fails with ELOOP.
  // Something mounted in its place, which may be a server's and hold the open, fails with EXDEV;
  // both are left to the one-by-one probe, in its turn.
  void PrepareOpen(io_uring_sqe* open, unsigned slot) {
    const char* name = files_[slot].name;
    if (use_.plain_descriptors) {
      io_uring_prep_openat2(open, AT_FDCWD, name, &how_);
    } else {
      io_uring_prep_openat2_direct(open, AT_FDCWD, name, &how_, slot);
    }
    if (use_.opens_to_workers) open->flags |= IOSQE_ASYNC;
  }

  // kOwnRound's sync_file_range asked to do nothing, or kNoWaitRead's read of no bytes, whose
  // refusal cancels the read linked to it and the close behind; a cold file passes without being
  // read.
  void PrepareTypeTest(io_uring_sqe* test, unsigned slot) {
    assert(use_.type_test != TypeTest::kDirectOpen && "a test that the open makes, submitted");
    if (use_.type_test == TypeTest::kOwnRound) {
      io_uring_prep_sync_file_range(test, Descriptor(slot), 0, 0, 0);
      return;
    }
    io_uring_prep_read(test, Descriptor(slot), files_[slot].bytes, 0, 0);
    test->rw_flags = RWF_NOWAIT;
  }

  void PrepareRead(io_uring_sqe* read, unsigned slot) {
    io_uring_prep_read(read, Descriptor(slot), files_[slot].bytes, 3, 0);
    // Only kNoWaitRead's files are known to take the flag; any other would refuse it.
    if (use_.cached_only && use_.type_test == TypeTest::kNoWaitRead) read->rw_flags = RWF_NOWAIT;
  }

  void PrepareClose(io_uring_sqe* close, unsigned slot) {
    if (use_.plain_descriptors) {
      io_uring_prep_close(close, Descriptor(slot));
    } else {
      io_uring_prep_close_direct(close, slot);
    }
  }

  // The descriptor a file's steps after its open name: its slot, or what its open returned.
  int Descriptor(unsigned slot) const {
    return use_.plain_descriptors ? files_[slot].Result(RingStep::kOpen) : static_cast<int>(slot);
  }

  // Asks the kernel to cancel the steps of the submitted files that are not done yet; reads not
  // yet submitted are dropped. A step that has already finished, or is not yet issued, is simply
  // not found.
  void CancelInFlight() {
    next_rounds_.clear();
    for (std::uint64_t file = head_; file < prepared_; ++file) {
      const unsigned slot = static_cast<unsigned>(file % kWindow);
      if (files_[slot].Done()) continue;
      for (const RingStep step : {RingStep::kOpen, RingStep::kTypeTest, RingStep::kRead}) {
        if (!MakeRoom(1)) return;
        io_uring_sqe* cancel = NextStep();
        io_uring_prep_cancel64(cancel, Tag(slot, step), 0);
        io_uring_sqe_set_data64(cancel, kNoFileTag);
      }
    }
  }

  // Waits, up to a deadline, until nothing is in flight; false if something still is.
  bool AwaitAll(Deadline until) {
    while (steps_awaited_ > 0) {
      if (SubmitAndWait(until, 1) != RingWait::kSome) return false;
      Reap();
    }
    return true;
  }

  // An entry in the submission queue, which MakeRoom has made sure of.
  io_uring_sqe* NextStep() {
    ++steps_awaited_;
    return io_uring_get_sqe(&ring_);
  }

  // The entry of a file's step, tagged with it.
  io_uring_sqe* NextStep(unsigned slot, RingStep step) {
    files_[slot].Make(step);
    io_uring_sqe* sqe = NextStep();
    io_uring_sqe_set_data64(sqe, Tag(slot, step));
    return sqe;
  }

  // Makes room for count steps, submitting those made ready; false when there is none for now.
  bool MakeRoom(unsigned count) {
    if (io_uring_sq_space_left(&ring_) < count) io_uring_submit(&ring_);
    return io_uring_sq_space_left(&ring_) >= count;
  }

  // Hands the steps made ready to the kernel and waits until at least wanted completions are in
  // (fewer when fewer are in flight) or until the deadline, in one entry into the kernel. The
  // one place where a deadline becomes the kernel's timeout.
  RingWait SubmitAndWait(Deadline until, unsigned wanted) {
    if (steps_awaited_ == 0) return RingWait::kNothingAwaited;
    __kernel_timespec timeout{};
    if (!until.IsNever()) {
      // A deadline that has passed still submits and takes in what has come.
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.Left()).count();
      timeout.tv_sec = ns / 1000000000;
      timeout.tv_nsec = ns % 1000000000;
    }
    io_uring_cqe* cqe;
    const int waited =
        io_uring_submit_and_wait_timeout(&ring_, &cqe, std::min(steps_awaited_, wanted),
                                         until.IsNever() ? nullptr : &timeout, nullptr);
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
      RecordCompletion(io_uring_cqe_get_data64(cqe), cqe->res);
      ++seen;
    }
    io_uring_cq_advance(&ring_, seen);
    steps_awaited_ -= seen;
  }

  void RecordCompletion(std::uint64_t tag, int result) {
    if (tag == kNoFileTag) return;
    const unsigned slot = SlotOf(tag);
    assert(slot < kWindow && "a completion of no slot of the window");
    const RingRound next = files_[slot].Record(StepOf(tag), result);
    if (next != RingRound::kNone) next_rounds_.push_back({slot, next});
  }

  // The kernel reads the open's how when the open is submitted, which may be after PrepareOpen.
  static open_how HowToOpen(const RingUse& use) {
    open_how how{};
    how.flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    if (use.plain_descriptors) how.flags |= O_CLOEXEC;
    if (use.type_test == TypeTest::kDirectOpen) how.flags |= O_DIRECT;
    how.resolve = RESOLVE_NO_XDEV;
    if (use.cached_only) how.resolve |= RESOLVE_CACHED;
    return how;
  }

  io_uring ring_{};
  io_uring_params params_{};
  bool ready_ = false;
  bool broken_ = false;
  RingUse use_;
  open_how how_{};
  std::unique_ptr<RingFile[]> files_;
  std::uint64_t head_ = 0;         // the oldest file not yet taken
  std::uint64_t prepared_ = 0;     // the next file whose steps are to be made ready
  std::uint64_t tail_ = 0;         // the next file to queue
  std::deque<Round> next_rounds_;  // the files whose last round is in and whose next is not made
  // Entries made whose completions have not come: those not yet submitted, which go with the
  // next submission (io_uring_sq_ready counts them), and those in the kernel.
  unsigned steps_awaited_ = 0;
};

}  // namespace

RingUse ServerRing() {
  RingUse use;
  use.opens_to_workers = true;
  use.files_in_flight = kServerFilesInFlight;
  use.plain_descriptors = true;
  use.type_test = TypeTest::kOwnRound;
  return use;
}

RingUse LocalRing(TypeTest test) {
  RingUse use;
  use.files_in_flight = kWindow;
  use.type_test = test;
  use.cached_only = true;
  return use;
}

TypeTest TypeTestFor(FileReads reads) {
  switch (reads) {
    case FileReads::kNoWait:
      return TypeTest::kNoWaitRead;
    case FileReads::kDirect:
      return TypeTest::kDirectOpen;
    case FileReads::kUnknown:
      return TypeTest::kOwnRound;
  }
  return TypeTest::kOwnRound;
}

OpenedRing OpenRing(RingUse use) {
  auto ring = std::make_unique<UringBatchProbe>(use);
  if (!ring->Start()) return {};
  const TypeTest proved = ring->type_test();
  return {std::move(ring), proved};
}

}  // namespace bomscan
