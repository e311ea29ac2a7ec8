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

constexpr unsigned char kMarked[3] = {0xEF, 0xBB, 0xBF};

// What the kernel gives back for each step, in the order the step is made.
using Results = std::map<RingStep, std::vector<int>>;

struct Trace {
  ProbeAnswer answer;
  std::vector<NextRound> rounds;  // the rounds asked for after the first
  int closes = 0;                 // the closes made
};

class Chain {
 public:
  Chain(TypeTest test, bool plain, Results results)
      : test_(test), plain_(plain), results_(std::move(results)) {}

  // Makes the first round as the ring does, then records results and makes each round asked
  // for, until the file is done.
  Trace Drive() {
    file_.name = "file";
    MakeFirstRound();
    for (int step = 0; !file_.Done(); ++step) {
      if (step > 16) {
        ADD_FAILURE() << "the file is never done";
        break;
      }
      RecordNext();
    }
    trace_.answer = AnswerOf(file_, Use());
    return trace_;
  }

 private:
  void MakeFirstRound() {
    Make(RingStep::kOpen);
    if (plain_) return;
    switch (test_) {
      case TypeTest::kOwnRound:
        Make(RingStep::kTypeTest);
        return;
      case TypeTest::kNoWaitRead:
        Make(RingStep::kTypeTest);
        Make(RingStep::kRead);
        Make(RingStep::kClose);
        return;
      case TypeTest::kDirectOpen:
        file_.TestedByOpen();
        Make(RingStep::kRead);
        Make(RingStep::kClose);
        return;
    }
  }

  // As the ring's factory uses it: plain descriptors for a server's files, cached steps only for
  // a local file system's.
  RingUse Use() const {
    RingUse use;
    use.type_test = test_;
    use.plain_descriptors = plain_;
    use.cached_only = !plain_;
    return use;
  }

  void Make(RingStep step) {
    file_.Make(step);
    if (step == RingStep::kClose) ++trace_.closes;
  }

  // Records the result of the first step made and not yet in, and makes what it asks for.
  void RecordNext() {
    for (const RingStep step :
         {RingStep::kOpen, RingStep::kTypeTest, RingStep::kRead, RingStep::kClose}) {
      if (!file_.Made(step) || file_.In(step)) continue;
      if (step == RingStep::kRead) std::copy(kMarked, kMarked + 3, file_.bytes);
      const NextRound next = file_.Record(step, TakeResult(step));
      if (next != NextRound::kNone) MakeRound(next);
      return;
    }
    ADD_FAILURE() << "nothing in flight, and the file is not done";
    file_.steps_in = file_.steps_made = 0xF;
  }

  int TakeResult(RingStep step) {
    std::vector<int>& results = results_[step];
    if (results.empty()) return step == RingStep::kRead ? 3 : 0;
    const int result = results.front();
    results.erase(results.begin());
    return result;
  }

  void MakeRound(NextRound next) {
    trace_.rounds.push_back(next);
    if (next == NextRound::kTypeTest) Make(RingStep::kTypeTest);
    if (next == NextRound::kReadAndClose) Make(RingStep::kRead);
    if (next != NextRound::kTypeTest) Make(RingStep::kClose);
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
  std::vector<NextRound> rounds;
  int closes;
};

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

ProbeAnswer Failed(int error, ProbeStep step) { return {ProbeResult::kFailed, error, step}; }

TEST_P(RingFileStepsTest, MakesEachRoundAndAnswersAsTheFirstFailingStepSays) {
  const StepsCase& c = GetParam();
  const Trace run = Chain(c.test, c.plain, c.results).Drive();
  EXPECT_EQ(run.answer.result, c.answer.result);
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
            "AMarkedFileInTwoRounds", kOwn, false, {}, kMarkAnswer, {NextRound::kReadAndClose}, 1},
        StepsCase{"AMarkedFileInOneRound", kNoWait, false, {}, kMarkAnswer, {}, 1},
        StepsCase{"APlainDescriptorInThreeRounds",
                  kOwn,
                  true,
                  {{kOpen, {7}}},
                  kMarkAnswer,
                  {NextRound::kTypeTest, NextRound::kReadAndClose},
                  1},
        StepsCase{"AShortReadHasNoMark",
                  kOwn,
                  false,
                  {{kRead, {2}}},
                  {ProbeResult::kNoMark},
                  {NextRound::kReadAndClose},
                  1},
        // A FIFO put in the file's place: no read is made, but the close is, and the one-by-one
        // probe decides.
        StepsCase{"ARefusedTestSkipsTheReadAndStillCloses",
                  kOwn,
                  false,
                  {{kTest, {-ESPIPE}}},
                  kHandedOver,
                  {NextRound::kClose},
                  1},
        // The refusal cancels the read and the close linked behind it; the close is made again,
        // or the slot stays taken.
        StepsCase{"ARefusalInTheChainMakesTheCloseAgain",
                  kNoWait,
                  false,
                  {{kTest, {-EAGAIN}}, {kRead, {-ECANCELED}}, {kClose, {-ECANCELED, 0}}},
                  kHandedOver,
                  {NextRound::kClose},
                  2},
        StepsCase{"AFailedOpenSkipsTestReadAndClose",
                  kOwn,
                  false,
                  {{kOpen, {-ENOENT}}, {kTest, {-ECANCELED}}},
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
                  {NextRound::kReadAndClose},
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
                  {{kOpen, {-EINVAL}}, {kRead, {-ECANCELED}}, {kClose, {-ECANCELED}}},
                  kHandedOver,
                  {},
                  1},
        StepsCase{"ElsewhereEinvalIsTheOpensOwn",
                  kOwn,
                  false,
                  {{kOpen, {-EINVAL}}, {kTest, {-ECANCELED}}},
                  Failed(EINVAL, ProbeStep::kOpen),
                  {},
                  0},
        // A name that is not cached, or bytes that the page cache does not hold, would wait for
        // the disk: the scan's own probe reads them in its turn.
        StepsCase{"AnUncachedNameIsHandedOver",
                  kNoWait,
                  false,
                  {{kOpen, {-EAGAIN}},
                   {kTest, {-ECANCELED}},
                   {kRead, {-ECANCELED}},
                   {kClose, {-ECANCELED}}},
                  kHandedOver,
                  {},
                  1},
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
    Results results{{c.step, {-c.error}}};
    if (c.step == kOpen) results[kTest] = {-ECANCELED};
    const ProbeAnswer answer = Chain(kOwn, false, results).Drive().answer;
    EXPECT_EQ(answer.result, c.handed_over ? ProbeResult::kHandedOver : ProbeResult::kFailed);
    if (!c.handed_over) {
      EXPECT_EQ(answer.error, c.error);
      EXPECT_EQ(answer.step, c.step == kOpen ? ProbeStep::kOpen : ProbeStep::kRead);
    }
  }
}

TEST(RingFileTest, ATagNamesItsSlotAndStepAndNeverTheTagOfNoFile) {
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
}

}  // namespace
}  // namespace bomscan
