// The rules of one file's steps in a ring.
#include "engine/ring_file.h"

#include <cassert>
#include <cerrno>

namespace bomscan {
namespace {

// A step that is never made counts as cancelled.
void Skip(RingFile& file, RingStep step) {
  file.steps_made |= RingFile::Bit(step);
  file.steps_in |= RingFile::Bit(step);
  file.results[static_cast<unsigned>(step)] = -ECANCELED;
}

// A refused type test cancels the steps linked behind it, the close too, which leaves the slot
// taken.
bool CloseCancelledByTest(const RingFile& file) {
  return file.Result(RingStep::kOpen) >= 0 && file.Result(RingStep::kTypeTest) < 0 &&
         file.Result(RingStep::kClose) == -ECANCELED;
}

// Once every step made of a file is in, what is left to make: nothing after a failed open; the
// type test of a plain descriptor; the read and close of what passed it; the close of what it
// refused, made again where the refusal cancelled it along the chain.
NextRound Settle(RingFile& file) {
  if (file.Result(RingStep::kOpen) < 0) {
    for (const RingStep step : {RingStep::kTypeTest, RingStep::kRead, RingStep::kClose}) {
      if (!file.Made(step)) Skip(file, step);
    }
    return NextRound::kNone;
  }
  if (!file.Made(RingStep::kTypeTest)) return NextRound::kTypeTest;
  if (file.Result(RingStep::kTypeTest) >= 0) return NextRound::kReadAndClose;
  if (!file.Made(RingStep::kRead)) Skip(file, RingStep::kRead);
  const unsigned char close = static_cast<unsigned char>(~RingFile::Bit(RingStep::kClose));
  file.steps_made &= close;
  file.steps_in &= close;
  return NextRound::kClose;
}

// Failures of an open that the ring may cause itself, not the file: a cancel, the system's
// table of open files, which holds the ring's many files, a link, which the one-by-one probe
// follows where the ring does not, something mounted in the file's place, which the ring's open
// does not cross, and where the open is the type test, an EINVAL of what O_DIRECT refuses. A
// slot takes no descriptor of the process, and a ring of plain ones has room for all its files,
// so an EMFILE is the file system's own. Where opens find only cached names, an EAGAIN is a name
// the kernel would have read the disk for.
ProbeAnswer OpenFailed(int error, const RingUse& use) {
  if (error == EINVAL && use.type_test == TypeTest::kDirectOpen) return {ProbeResult::kHandedOver};
  if (error == EAGAIN && use.cached_only) return {ProbeResult::kHandedOver};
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
// that cannot be read at an offset, which it reads from where it stands, EISDIR, which is a
// directory put in the file's place unless the file system says so of a file, and EINVAL after
// an O_DIRECT open, which a block device put in the file's place gives a read of three bytes.
// A read that takes only what the page cache holds fails with EAGAIN for the rest.
// Any other failure is that of what passed the type test: a regular file, or a block device,
// which the ring's caller tells apart.
ProbeAnswer ReadFailed(int error, TypeTest test) {
  if (error == EINVAL && test == TypeTest::kDirectOpen) return {ProbeResult::kHandedOver};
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

}  // namespace

void RingFile::Make(RingStep step) {
  assert(!Made(step) && "a step made twice");
  steps_made |= Bit(step);
}

void RingFile::TestedByOpen() {
  Make(RingStep::kTypeTest);
  steps_in |= Bit(RingStep::kTypeTest);
  results[static_cast<unsigned>(RingStep::kTypeTest)] = 0;
}

NextRound RingFile::Record(RingStep step, int result) {
  assert(Made(step) && !In(step) && "a step recorded that was not made, or twice");
  results[static_cast<unsigned>(step)] = result;
  steps_in |= Bit(step);
  const bool round_in = (steps_made & ~steps_in) == 0;
  if (!round_in || (Done() && !CloseCancelledByTest(*this))) return NextRound::kNone;
  return Settle(*this);
}

ProbeAnswer AnswerOf(const RingFile& file, const RingUse& use) {
  assert(file.Done() && "an answer of a file still in flight");
  if (file.Result(RingStep::kOpen) < 0) return OpenFailed(-file.Result(RingStep::kOpen), use);
  // What the type test refuses is no regular file, or a device that the one-by-one probe may
  // read at an offset; that probe decides, and takes no byte of a FIFO or a terminal either.
  if (file.Result(RingStep::kTypeTest) < 0) return {ProbeResult::kHandedOver};
  if (file.Result(RingStep::kRead) < 0) {
    return ReadFailed(-file.Result(RingStep::kRead), use.type_test);
  }
  // A cancelled close left the slot or descriptor as it was: the one-by-one probe decides.
  // After EINTR the descriptor is released all the same, as the one-by-one probe's is.
  const int close = file.Result(RingStep::kClose);
  if (close == -ECANCELED) return {ProbeResult::kHandedOver};
  if (close < 0 && close != -EINTR) return {ProbeResult::kFailed, -close, ProbeStep::kClose};
  const bool marked = IsUTF8BOM(file.bytes, file.Result(RingStep::kRead));
  return {marked ? ProbeResult::kMark : ProbeResult::kNoMark};
}

}  // namespace bomscan
