// One file's steps in a ring, driven without a kernel: each step made gets the next result that
// the case gives it, as the kernel would give it back, and the rounds follow as the ring makes
// them.
#include "engine/ring_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "helpers/contracts.h"

namespace bomscan {
namespace {

// Runs a RingFile through its steps with scripted results and compares its answer, the rounds
// asked for and the closes made with what each case expects. Chain holds the file and a queue of
// results for each step: Drive makes the first round that the type test calls for, then hands one
// result at a time to Record and makes the round it returns, until the file is done and AnswerOf
// reads it. The table test runs this loop for each case; the plain tests reuse it for a sweep of
// errors, or call the file and tag functions directly.
constexpr unsigned char kMarked[3] = {0xEF, 0xBB, 0xBF};

// What the kernel gives back for each step that it runs, in the order the step is made; a step
// that the case does not name succeeds, and a read takes the three bytes of the mark. Steps
// that a failure cancels along their links are not named: they fail with ECANCELED, as the
// kernel fails them.
using Results = std::map<RingStep, std::vector<int>>;

struct Trace {
  ProbeAnswer answer;
  std::vector<RingRound> rounds;  // the rounds asked for after the first
  int closes = 0;                 // the closes made
};

// A step handed to the kernel, and how it is tied to the next.
struct Submitted {
  RingStep step;
  StepLink link;
};

// One file driven through the rounds of the plan that the ring follows, with the kernel's links
// played out: each round is one submission, run in its order, where a failure of a linked step
// cancels every step after it.
class Chain {
 public:
  // Good for one Drive: it uses up both the file's steps and the queued results, so each case
  // needs a new Chain. The results are a copy, so erasing from them leaves the case's table whole.
  Chain(TypeTest test, bool plain, Results results)
      : test_(test), plain_(plain), results_(std::move(results)) {}

  Trace Drive() {
    file_.name = "file";
    for (RingRound round = RingRound::kFirst; round != RingRound::kNone;) {
      if (trace_.rounds.size() > 8) {
        ADD_FAILURE() << "the file is never done";
        break;
      }
      round = Run(PlanOf(Use(), round));
      if (round != RingRound::kNone) trace_.rounds.push_back(round);
    }
    EXPECT_TRUE(file_.Done()) << "no round is asked for, and the file is not done";
    if (file_.Done()) trace_.answer = AnswerOf(file_, Use());
    return trace_;
  }

 private:
  // As the ring's factory uses it: plain descriptors for a server's files, cached steps only for
  // a local file system's.
  RingUse Use() const {
    RingUse use;
    use.type_test = test_;
    use.plain_descriptors = plain_;
    use.cached_only = !plain_;
    return use;
  }

  // Makes the round's steps, then gives each its result in turn; the round that the last result
  // asks for comes next.
  RingRound Run(const RoundPlan& plan) {
    std::vector<Submitted> submission;
    for (unsigned i = 0; i < plan.count; ++i) {
      const PlannedStep& planned = plan.steps[i];
      if (planned.made_by_open) {
        file_.TestedByOpen();
        continue;
      }
      file_.Make(planned.step);
      if (planned.step == RingStep::kClose) ++trace_.closes;
      submission.push_back({planned.step, planned.link});
    }
    RingRound next = RingRound::kNone;
    bool cancelled = false;
    for (const Submitted& step : submission) {
      if (step.step == RingStep::kRead) std::copy(kMarked, kMarked + 3, file_.bytes);
      const int result = cancelled ? -ECANCELED : TakeResult(step.step);
      cancelled = cancelled || (result < 0 && step.link == StepLink::kLink);
      const RingRound asked = file_.Record(step.step, result);
      if (asked != RingRound::kNone) next = asked;
    }
    return next;
  }

  int TakeResult(RingStep step) {
    std::vector<int>& results = results_[step];
    // A step without a result left succeeds: 3 bytes for a read, 0 for the others. Cases therefore
    // list only the results that matter to them.
    if (results.empty()) return step == RingStep::kRead ? 3 : 0;
    const int result = results.front();
    // Taken from the front, so a step made twice gets its results in order: {-ECANCELED, 0}
    // cancels the first close and lets the second succeed.
    results.erase(results.begin());
    return result;
  }

  TypeTest test_;
  bool plain_;
  Results results_;
  RingFile file_;
  Trace trace_;
};

struct StepsCase {
  std::string name;
  TypeTest test;
  bool plain;
  Results results;
  ProbeAnswer answer;
  std::vector<RingRound> rounds;
  int closes;
};

// GoogleTest finds this by argument lookup and prints the case by name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const StepsCase& c, std::ostream* out) { *out << c.name; }

class RingFileStepsTest : public ::testing::TestWithParam<StepsCase> {};

constexpr TypeTest kOwn = TypeTest::kOwnRound;
constexpr TypeTest kNoWait = TypeTest::kNoWaitRead;
constexpr TypeTest kDirect = TypeTest::kDirectOpen;
constexpr ProbeAnswer kMarkAnswer{ProbeResult::kMark};
constexpr ProbeAnswer kHandedOver{ProbeResult::kHandedOver};
constexpr RingStep kOpen = RingStep::kOpen;
constexpr RingStep kTest = RingStep::kTypeTest;
constexpr RingStep kRead = RingStep::kRead;
constexpr RingStep kClose = RingStep::kClose;

// Takes the positive errno, while the results in the table are negative as the kernel gives them:
// -ENOENT there is ENOENT here.
ProbeAnswer Failed(int error, ProbeStep step) { return {ProbeResult::kFailed, error, step}; }

TEST_P(RingFileStepsTest, MakesEachRoundAndAnswersAsTheFirstFailingStepSays) {
  const StepsCase& c = GetParam();
  const Trace run = Chain(c.test, c.plain, c.results).Drive();
  EXPECT_EQ(run.answer.result, c.answer.result);
  // Error and step are compared only for a failure, since the other expected answers set nothing
  // but the result.
  if (c.answer.result == ProbeResult::kFailed) {
    EXPECT_EQ(run.answer.error, c.answer.error);
    EXPECT_EQ(run.answer.step, c.answer.step);
  }
  EXPECT_EQ(run.rounds, c.rounds);
  EXPECT_EQ(run.closes, c.closes);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, RingFileStepsTest,
    ::testing::Values(
        StepsCase{
            "AMarkedFileInTwoRounds", kOwn, false, {}, kMarkAnswer, {RingRound::kReadAndClose}, 1},
        StepsCase{"AMarkedFileInOneRound", kNoWait, false, {}, kMarkAnswer, {}, 1},
        StepsCase{"APlainDescriptorInThreeRounds",
                  kOwn,
                  true,
                  {{kOpen, {7}}},
                  kMarkAnswer,
                  {RingRound::kTypeTest, RingRound::kReadAndClose},
                  1},
        StepsCase{"AShortReadHasNoMark",
                  kOwn,
                  false,
                  {{kRead, {2}}},
                  {ProbeResult::kNoMark},
                  {RingRound::kReadAndClose},
                  1},
        // A FIFO put in the file's place: no read is made, but the close is, and the one-by-one
        // probe decides.
        StepsCase{"ARefusedTestSkipsTheReadAndStillCloses",
                  kOwn,
                  false,
                  {{kTest, {-ESPIPE}}},
                  kHandedOver,
                  {RingRound::kClose},
                  1},
        // The refusal cancels the read and the close linked behind it; the close is made again,
        // or the slot stays taken.
        StepsCase{"ARefusalInTheChainMakesTheCloseAgain",
                  kNoWait,
                  false,
                  {{kTest, {-EAGAIN}}},
                  kHandedOver,
                  {RingRound::kClose},
                  2},
        StepsCase{"AFailedOpenSkipsTestReadAndClose",
                  kOwn,
                  false,
                  {{kOpen, {-ENOENT}}},
                  Failed(ENOENT, ProbeStep::kOpen),
                  {},
                  0},
        StepsCase{"AFailedPlainOpenIsDoneAtOnce",
                  kOwn,
                  true,
                  {{kOpen, {-EACCES}}},
                  Failed(EACCES, ProbeStep::kOpen),
                  {},
                  0},
        StepsCase{"TheReadDecidesBeforeTheClose",
                  kOwn,
                  false,
                  {{kRead, {-EIO}}, {kClose, {-EBADF}}},
                  Failed(EIO, ProbeStep::kRead),
                  {RingRound::kReadAndClose},
                  1},
        StepsCase{"AFailedCloseIsTheFilesOwn",
                  kNoWait,
                  false,
                  {{kClose, {-EIO}}},
                  Failed(EIO, ProbeStep::kClose),
                  {},
                  1},
        StepsCase{"AnInterruptedCloseStillReleasesTheFile",
                  kNoWait,
                  false,
                  {{kClose, {-EINTR}}},
                  kMarkAnswer,
                  {},
                  1},
        StepsCase{"ACancelledCloseIsHandedOver",
                  kDirect,
                  false,
                  {{kClose, {-ECANCELED}}},
                  kHandedOver,
                  {},
                  1},
        StepsCase{"WhatODirectRefusesIsHandedOver",
                  kDirect,
                  false,
                  {{kOpen, {-EINVAL}}},
                  kHandedOver,
                  {},
                  1},
        StepsCase{"ElsewhereEinvalIsTheOpensOwn",
                  kOwn,
                  false,
                  {{kOpen, {-EINVAL}}},
                  Failed(EINVAL, ProbeStep::kOpen),
                  {},
                  0},
        // A name that is not cached, or bytes that the page cache does not hold, would wait for
        // the disk: the scan's own probe reads them in its turn.
        StepsCase{
            "AnUncachedNameIsHandedOver", kNoWait, false, {{kOpen, {-EAGAIN}}}, kHandedOver, {}, 1},
        StepsCase{
            "UncachedBytesAreHandedOver", kNoWait, false, {{kRead, {-EAGAIN}}}, kHandedOver, {}, 1},
        // A server's opens are not asked to find cached names; an EAGAIN is a lease's, and the
        // one-by-one probe's open fails so too.
        StepsCase{"AServersOpenThatWouldBlockIsTheFilesOwn",
                  kOwn,
                  true,
                  {{kOpen, {-EAGAIN}}},
                  Failed(EAGAIN, ProbeStep::kOpen),
                  {},
                  0}),
    [](const ::testing::TestParamInfo<StepsCase>& info) { return info.param.name; });

// Which failures the ring may cause itself, or the one-by-one probe would meet otherwise, and
// which are the file's own.
TEST(RingFileTest, OnlyTheFailuresTheRingMayCauseAreHandedOver) {
  struct FailureCase {
    RingStep step;
    int error;
    bool handed_over;
  };
  const FailureCase cases[] = {
      {kOpen, ECANCELED, true}, {kOpen, ELOOP, true},     {kOpen, ENFILE, true},
      {kOpen, EXDEV, true},     {kOpen, EMFILE, false},   {kOpen, ENXIO, false},
      {kOpen, EACCES, false},   {kRead, ECANCELED, true}, {kRead, EINTR, true},
      {kRead, EAGAIN, true},    {kRead, ESPIPE, true},    {kRead, EISDIR, true},
      {kRead, EIO, false},      {kRead, ENXIO, false},    {kRead, EINVAL, false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<unsigned>(c.step)) + " " + std::to_string(c.error));
    const Results results{{c.step, {-c.error}}};
    const ProbeAnswer answer = Chain(kOwn, false, results).Drive().answer;
    EXPECT_EQ(answer.result, c.handed_over ? ProbeResult::kHandedOver : ProbeResult::kFailed);
    if (!c.handed_over) {
      EXPECT_EQ(answer.error, c.error);
      EXPECT_EQ(answer.step, c.step == kOpen ? ProbeStep::kOpen : ProbeStep::kRead);
    }
  }
}

// The plan's own rules. Steps come in their order, each once, and a round ends with kEnd. On
// direct descriptors every step of a round but the last is linked to the next, so that none
// runs before the open has filled its slot. A read is hard-linked to the close behind it, so
// that a failed read still frees the file. A plain descriptor's open is alone in its round,
// since the steps after it name its result. Only tmpfs's open makes the type test itself.
TEST(RingPlanTest, EachRoundIsLinkedAsItsDescriptorsNeed) {
  struct UseCase {
    TypeTest test;
    bool plain;
    std::vector<RingRound> rounds;
  };
  const std::vector<RingRound> direct = {RingRound::kFirst, RingRound::kReadAndClose,
                                         RingRound::kClose};
  const UseCase uses[] = {
      {kOwn, false, direct},
      {kNoWait, false, direct},
      {kDirect, false, direct},
      {kOwn,
       true,
       {RingRound::kFirst, RingRound::kTypeTest, RingRound::kReadAndClose, RingRound::kClose}},
  };
  for (const UseCase& c : uses) {
    RingUse use;
    use.type_test = c.test;
    use.plain_descriptors = c.plain;
    for (const RingRound round : c.rounds) {
      SCOPED_TRACE("type test " + std::to_string(static_cast<int>(c.test)) +
                   (c.plain ? ", plain" : ", direct") + ", round " +
                   std::to_string(static_cast<int>(round)));
      const RoundPlan& plan = PlanOf(use, round);
      ASSERT_GE(plan.count, 1u);
      ASSERT_LE(plan.count, kStepsPerFile);
      EXPECT_EQ(plan.steps[plan.count - 1].link, StepLink::kEnd);
      unsigned made_by_open = 0;
      for (unsigned i = 0; i < plan.count; ++i) {
        const PlannedStep& step = plan.steps[i];
        if (i > 0) {
          EXPECT_LT(plan.steps[i - 1].step, step.step) << "steps out of order";
        }
        if (i + 1 < plan.count && !c.plain) {
          EXPECT_NE(step.link, StepLink::kEnd) << "a chain cut before its round's end";
        }
        if (i + 1 < plan.count && step.step == kRead) {
          EXPECT_EQ(step.link, StepLink::kHardLink) << "a read whose failure cancels its close";
        }
        if (step.made_by_open) {
          ++made_by_open;
          EXPECT_TRUE(c.test == kDirect && step.step == kTest && round == RingRound::kFirst);
        }
      }
      // On tmpfs nothing else is proved to tell a file: its open must be the test.
      const bool tested_by_open = c.test == kDirect && round == RingRound::kFirst;
      EXPECT_EQ(made_by_open, tested_by_open ? 1u : 0u);
      EXPECT_EQ(plan.Entries(), plan.count - made_by_open);
      if (round == RingRound::kFirst) {
        EXPECT_EQ(plan.steps[0].step, kOpen);
        if (c.plain) {
          EXPECT_EQ(plan.count, 1u) << "steps that need the open's result beside it";
        }
      }
    }
  }
}

TEST(RingFileTest, ATagNamesItsSlotAndStepAndNeverTheTagOfNoFile) {
  // The last slot checks the width of the tag: shifted left by two bits in 32-bit arithmetic, 1 <<
  // 30 would become 0 and SlotOf would return the wrong slot.
  for (const unsigned slot : {0u, 1u, 511u, 1u << 30}) {
    for (const RingStep step : {kOpen, kTest, kRead, kClose}) {
      const std::uint64_t tag = Tag(slot, step);
      EXPECT_EQ(SlotOf(tag), slot);
      EXPECT_EQ(StepOf(tag), step);
      EXPECT_NE(tag, kNoFileTag);
    }
  }
}

// A step is made once and its result recorded once; an answer waits for every step.
TEST(RingFileTest, TheStepsContractsAreChecked) {
  if (!testing::AssertsOn()) GTEST_SKIP() << "this build has no asserts";
  EXPECT_DEATH(
      {
        RingFile file;
        file.Make(kOpen);
        file.Make(kOpen);
      },
      "a step made twice");
  EXPECT_DEATH(
      {
        RingFile file;
        file.Record(kOpen, 3);
      },
      "a step recorded that was not made");
  EXPECT_DEATH(
      {
        RingFile file;
        file.Make(kOpen);
        file.Make(kTest);
        file.Record(kOpen, 3);
        AnswerOf(file, RingUse{});
      },
      "an answer of a file still in flight");
  EXPECT_DEATH(
      {
        RingFile file;
        file.Make(kClose);
        file.Record(kClose, 0);
        file.Unmake(kClose);
      },
      "a step made again that was not cancelled");
}

}  // namespace
}  // namespace bomscan
