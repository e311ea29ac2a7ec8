// One file's request in a ring: the plan of its rounds, its steps and their results, what round
// comes next, and its answer. Nothing here touches the kernel, so the rules are tested on their
// own, by the same plan that the ring follows.
#pragma once

#include <cerrno>
#include <cstdint>

#include "engine/engine.h"
#include "engine/ring.h"

namespace bomscan {

/// The steps of one file in a ring, in the order they are made.
enum class RingStep : unsigned { kOpen, kTypeTest, kRead, kClose };

/// The steps each file has.
inline constexpr unsigned kStepsPerFile = 4;

/// A round of a file's steps, which go to the kernel in one submission.
enum class RingRound {
  kNone,          ///< no round: the file is done, or waits for steps still in flight
  kFirst,         ///< the open, and on direct descriptors what may be linked behind it
  kTypeTest,      ///< the type test of a plain descriptor, once its open is in
  kReadAndClose,  ///< the read and close of what passed its type test
  kClose,         ///< only the close of what the type test refused
};

/// How a step of a round is tied to the step after it.
enum class StepLink : unsigned char {
  kEnd,       ///< the last step of its round
  kLink,      ///< the rest of the round runs once this step succeeds; a failure cancels it all
  kHardLink,  ///< the next step runs whatever this one gives
};

/// One step of a round's plan.
struct PlannedStep {
  RingStep step;
  StepLink link;
  /// The type test that an O_DIRECT open makes: nothing goes to the kernel for it, and it has
  /// passed once the open succeeds.
  bool made_by_open = false;
};

/// The steps of a round, in the order they go to the kernel.
struct RoundPlan {
  PlannedStep steps[kStepsPerFile];
  unsigned count = 0;

  /// The entries of the submission queue that the round takes.
  unsigned Entries() const;
};

/// A round's plan for the files of a ring used so: every round of every type test and kind of
/// descriptor is one entry of a table, which the ring and its tests both follow.
const RoundPlan& PlanOf(const RingUse& use, RingRound round);

/// The result of a step that is never made: it counts as cancelled, which hands the file over
/// as a cancel by the kernel would.
inline constexpr int kNeverMade = -ECANCELED;

/// One file's request: its name, the result of each step and the bytes read.
struct RingFile {
  const char* name = nullptr;
  int results[kStepsPerFile] = {};
  unsigned char steps_made = 0;  ///< a bit for each step made ready, or skipped
  unsigned char steps_in = 0;    ///< a bit for each step whose result is in
  unsigned char bytes[3] = {};

  /// True once the step was made ready, or will never be made.
  bool Made(RingStep step) const { return (steps_made & Bit(step)) != 0; }
  bool In(RingStep step) const { return (steps_in & Bit(step)) != 0; }
  bool Done() const { return steps_in == (1u << kStepsPerFile) - 1; }
  /// The step's result: what it returned, or a negated error code.
  int Result(RingStep step) const { return results[static_cast<unsigned>(step)]; }

  /// Marks a step made ready; it was not made before.
  void Make(RingStep step);
  /// Marks the type test passed by the open itself, which was made with O_DIRECT.
  void TestedByOpen();
  /// Marks a step that will never be made, with kNeverMade as its result.
  void Skip(RingStep step);
  /// Forgets a step that the kernel cancelled, so that it can be made again; a step not made
  /// yet stays so.
  void Unmake(RingStep step);
  /// Records a made step's result; returns the round to make next once the file's round is in.
  RingRound Record(RingStep step, int result);

  /// The bit of a step in steps_made and steps_in.
  static unsigned char Bit(RingStep step) {
    return static_cast<unsigned char>(1u << static_cast<unsigned>(step));
  }
};

/// The file's answer once it is done: the first step that failed decides, as in the one-by-one
/// probe; what the ring cannot answer as that probe would is handed over to it.
ProbeAnswer AnswerOf(const RingFile& file, const RingUse& use);

/// The tag of a completion that belongs to no file: a cancel, or the proof of a type test.
inline constexpr std::uint64_t kNoFileTag = ~std::uint64_t{0};

/// The tag of a file's step in the ring: its slot times kStepsPerFile, plus the step. A slot is
/// below the window, which is far below 2^62, so no file's tag reaches kNoFileTag.
constexpr std::uint64_t Tag(unsigned slot, RingStep step) {
  return std::uint64_t{slot} * kStepsPerFile + static_cast<unsigned>(step);
}

constexpr unsigned SlotOf(std::uint64_t tag) { return static_cast<unsigned>(tag / kStepsPerFile); }

constexpr RingStep StepOf(std::uint64_t tag) { return static_cast<RingStep>(tag % kStepsPerFile); }

}  // namespace bomscan
