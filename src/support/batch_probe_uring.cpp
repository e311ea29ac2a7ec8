// Batched probes through io_uring: for each file an open into a registered ("direct") descriptor
// slot, a linked read of three bytes and a hard-linked close, a few hundred files per submission.
// The kernel does the same open, read and close as the one-by-one probe, with one system call
// per batch.
#include <fcntl.h>
#include <liburing.h>

#include <cerrno>
#include <vector>

#include "support/batch_probe.h"
#include "support/bom_probe.h"
#include "support/exceptions.h"

namespace bomscan {
namespace {

constexpr unsigned kBatchSize = 128;
constexpr unsigned kStepsPerFile = 3;  // open, read, close
constexpr unsigned kRingSize = 512;    // at least kBatchSize * kStepsPerFile

static_assert(kBatchSize * kStepsPerFile <= kRingSize);

// The steps of a file, as tagged in user_data.
enum Step : unsigned { kOpen, kRead, kClose };

bool KernelSupports(io_uring& ring) {
  io_uring_probe* probe = io_uring_get_probe_ring(&ring);
  if (probe == nullptr) return false;
  const bool supported = io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                         io_uring_opcode_supported(probe, IORING_OP_READ) &&
                         io_uring_opcode_supported(probe, IORING_OP_CLOSE);
  io_uring_free_probe(probe);
  return supported;
}

class UringBatchProbe final : public BatchProbe {
 public:
  UringBatchProbe() : buffers_(kBatchSize), outcomes_(kBatchSize) {}
  ~UringBatchProbe() override {
    if (ready_) io_uring_queue_exit(&ring_);
  }
  UringBatchProbe(const UringBatchProbe&) = delete;
  UringBatchProbe& operator=(const UringBatchProbe&) = delete;

  // Sets up the ring; false where the kernel refuses it or lacks what the probe needs.
  bool Start() {
    if (io_uring_queue_init(kRingSize, &ring_, 0) != 0) return false;
    ready_ = true;
    return KernelSupports(ring_) && io_uring_register_files_sparse(&ring_, kBatchSize) == 0;
  }

  std::size_t Capacity() const override { return kBatchSize; }

  std::size_t Probe(const char* const* names, std::size_t count, ProbeResult* results) override {
    if (count > kBatchSize) count = kBatchSize;
    if (broken_) return ProbeEach(names, count, results);
    for (std::size_t i = 0; i < count; ++i) Queue(names[i], static_cast<unsigned>(i));
    if (!Complete(count)) {
      // The ring failed, not a file: its state is unknown, so it is not used again.
      broken_ = true;
      return ProbeEach(names, count, results);
    }
    for (std::size_t i = 0; i < count; ++i) {
      results[i] = Result(i);
      if (results[i].error != 0) return i + 1;
    }
    return count;
  }

 private:
  struct Outcome {
    int open = 0, read = 0, close = 0;
  };

  void Queue(const char* name, unsigned slot) {
    io_uring_sqe* open = io_uring_get_sqe(&ring_);
    io_uring_prep_openat_direct(open, AT_FDCWD, name, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0, slot);
    open->flags |= IOSQE_IO_LINK;
    io_uring_sqe_set_data64(open, Tag(slot, kOpen));

    io_uring_sqe* read = io_uring_get_sqe(&ring_);
    io_uring_prep_read(read, static_cast<int>(slot), buffers_[slot].bytes, 3, 0);
    // The close must follow a failed read too, or the slot stays taken.
    read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    io_uring_sqe_set_data64(read, Tag(slot, kRead));

    io_uring_sqe* close = io_uring_get_sqe(&ring_);
    io_uring_prep_close_direct(close, slot);
    io_uring_sqe_set_data64(close, Tag(slot, kClose));
  }

  // Submits the batch and collects every completion; false if the ring itself failed.
  bool Complete(std::size_t count) {
    const unsigned expected = static_cast<unsigned>(count) * kStepsPerFile;
    int submitted;
    do {
      submitted = io_uring_submit_and_wait(&ring_, expected);
    } while (submitted == -EINTR);
    if (submitted != static_cast<int>(expected)) return false;
    for (unsigned seen = 0; seen < expected;) {
      io_uring_cqe* cqe;
      const int waited = io_uring_wait_cqe(&ring_, &cqe);
      if (waited == -EINTR) continue;
      if (waited != 0) return false;
      Record(io_uring_cqe_get_data64(cqe), cqe->res);
      io_uring_cqe_seen(&ring_, cqe);
      ++seen;
    }
    return true;
  }

  void Record(std::uint64_t tag, int result) {
    Outcome& outcome = outcomes_[tag / kStepsPerFile];
    switch (tag % kStepsPerFile) {
      case kOpen:
        outcome.open = result;
        break;
      case kRead:
        outcome.read = result;
        break;
      default:
        outcome.close = result;
    }
  }

  // The first step that failed decides, as in the one-by-one probe.
  ProbeResult Result(std::size_t slot) const {
    const Outcome& outcome = outcomes_[slot];
    ProbeResult result;
    if (outcome.open < 0) {
      result.error = -outcome.open;
    } else if (outcome.read < 0) {
      result.error = -outcome.read;
    } else if (outcome.close < 0) {
      result.error = -outcome.close;
    } else {
      result.has_bom = IsUTF8BOM(buffers_[slot].bytes, outcome.read);
    }
    return result;
  }

  static std::size_t ProbeEach(const char* const* names, std::size_t count, ProbeResult* results) {
    for (std::size_t i = 0; i < count; ++i) {
      try {
        results[i] = {FileHasBOM(names[i]), 0};
      } catch (const EInOutError& failure) {
        results[i] = {false, failure.Code()};
        return i + 1;
      }
    }
    return count;
  }

  static std::uint64_t Tag(unsigned slot, Step step) {
    return std::uint64_t{slot} * kStepsPerFile + step;
  }

  struct Buffer {
    unsigned char bytes[3];
  };

  io_uring ring_{};
  bool ready_ = false;
  bool broken_ = false;
  std::vector<Buffer> buffers_;
  std::vector<Outcome> outcomes_;
};

}  // namespace

std::unique_ptr<BatchProbe> OpenBatchProbe() {
  auto probe = std::make_unique<UringBatchProbe>();
  if (!probe->Start()) return nullptr;
  return probe;
}

}  // namespace bomscan
