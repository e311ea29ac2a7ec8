// The rules of one file's steps in a ring.
#include "engine/ring_file.h"

#include <cassert>
#include <cerrno>

namespace bomscan {
namespace {

constexpr RingStep kOpen = RingStep::kOpen;
constexpr RingStep kTypeTest = RingStep::kTypeTest;
constexpr RingStep kRead = RingStep::kRead;
constexpr RingStep kClose = RingStep::kClose;
constexpr StepLink kEnd = StepLink::kEnd;
constexpr StepLink kLink = StepLink::kLink;
constexpr StepLink kHardLink = StepLink::kHardLink;

// Every round of a file, as the kernel gets it.
//
// On direct descriptors the steps after the open name the slot that the open fills, so a round
// holds them all, linked behind it: a failed open cancels the rest. kOwnRound's test ends its
// round, since its refusal would not cancel what came behind it; kNoWaitRead's refusal cancels
// the read and the close, which a round of its own makes again. The read is hard-linked to the
// close, so that a failed read still frees its slot.
//
// A plain descriptor is known only once its open is in, so each of its steps waits for the
// round before, and its test has a round of its own.
struct PlanTable {
  RoundPlan first_by_test[3];  // by TypeTest: kOwnRound, kNoWaitRead, kDirectOpen
  RoundPlan read_and_close;
  RoundPlan close;
  RoundPlan plain_first;
  RoundPlan plain_type_test;
};

constexpr PlanTable kPlans = {
    {
        {{{kOpen, kLink}, {kTypeTest, kEnd}}, 2},
        {{{kOpen, kLink}, {kTypeTest, kLink}, {kRead, kHardLink}, {kClose, kEnd}}, 4},
        {{{kOpen, kLink}, {kTypeTest, kLink, true}, {kRead, kHardLink}, {kClose, kEnd}}, 4},
    },
    {{{kRead, kHardLink}, {kClose, kEnd}}, 2},
    {{{kClose, kEnd}}, 1},
    {{{kOpen, kEnd}}, 1},
    {{{kTypeTest, kEnd}}, 1},
};

static_assert(static_cast<unsigned>(TypeTest::kOwnRound) == 0 &&
                  static_cast<unsigned>(TypeTest::kNoWaitRead) == 1 &&
                  static_cast<unsigned>(TypeTest::kDirectOpen) == 2,
              "the first rounds are listed in the order of TypeTest");

// A refused type test cancels the steps linked behind it, the close too, which leaves the slot
// taken.
bool CloseCancelledByTest(const RingFile& file) {
  return file.Result(RingStep::kOpen) >= 0 && file.Result(RingStep::kTypeTest) < 0 &&
         file.Result(RingStep::kClose) == -ECANCELED;
}

// Once every step made of a file is in, what is left to make: nothing after a failed open; the
// type test of a plain descriptor; the read and close of what passed it; the close of what it
// refused, made again where the refusal cancelled it along the chain.
RingRound Settle(RingFile& file) {
  if (file.Result(RingStep::kOpen) < 0) {
    for (const RingStep step : {RingStep::kTypeTest, RingStep::kRead, RingStep::kClose}) {
      if (!file.Made(step)) file.Skip(step);
    }
    return RingRound::kNone;
  }
  if (!file.Made(RingStep::kTypeTest)) return RingRound::kTypeTest;
  if (file.Result(RingStep::kTypeTest) >= 0) return RingRound::kReadAndClose;
  if (!file.Made(RingStep::kRead)) file.Skip(RingStep::kRead);
  file.Unmake(RingStep::kClose);
  return RingRound::kClose;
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

unsigned RoundPlan::Entries() const {
  unsigned entries = 0;
  for (unsigned i = 0; i < count; ++i) entries += steps[i].made_by_open ? 0 : 1;
  return entries;
}

const RoundPlan& PlanOf(const RingUse& use, RingRound round) {
  assert((!use.plain_descriptors || use.type_test == TypeTest::kOwnRound) &&
         "plain descriptors take their type test in a round of its own");
  switch (round) {
    case RingRound::kFirst:
      return use.plain_descriptors ? kPlans.plain_first
                                   : kPlans.first_by_test[static_cast<unsigned>(use.type_test)];
    case RingRound::kTypeTest:
      assert(use.plain_descriptors && "a direct descriptor's type test is in its first round");
      return kPlans.plain_type_test;
    case RingRound::kReadAndClose:
      return kPlans.read_and_close;
    case RingRound::kClose:
    case RingRound::kNone:
      break;
  }
  assert(round == RingRound::kClose && "the plan of no round");
  return kPlans.close;
}

void RingFile::Skip(RingStep step) {
  steps_made |= Bit(step);
  steps_in |= Bit(step);
  results[static_cast<unsigned>(step)] = kNeverMade;
}

void RingFile::Unmake(RingStep step) {
  assert((!Made(step) || (In(step) && Result(step) == -ECANCELED)) &&
         "a step made again that was not cancelled");
  const unsigned char kept = static_cast<unsigned char>(~Bit(step));
  steps_made &= kept;
  steps_in &= kept;
}

void RingFile::TestedByOpen() {
  Make(RingStep::kTypeTest);
  steps_in |= Bit(RingStep::kTypeTest);
  results[static_cast<unsigned>(RingStep::kTypeTest)] = 0;
}

RingRound RingFile::Record(RingStep step, int result) {
  assert(Made(step) && !In(step) && "a step recorded that was not made, or twice");
  results[static_cast<unsigned>(step)] = result;
  steps_in |= Bit(step);
  const bool round_in = (steps_made & ~steps_in) == 0;
  if (!round_in || (Done() && !CloseCancelledByTest(*this))) return RingRound::kNone;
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
