// One file's request in a ring: its steps, their results, what round comes next, and its answer.
// Nothing here touches the kernel, so the rules are tested on their own.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/ring.h"

namespace bomscan {

/// The steps of one file in a ring, in the order they are made.
enum class RingStep : unsigned { kOpen, kTypeTest, kRead, kClose };

/// The steps each file has.
inline constexpr unsigned kStepsPerFile = 4;

/// What the ring makes next of a file once every step made so far is in.
enum class NextRound {
  kNone,          ///< the file is done, or waits for steps still in flight
  kTypeTest,      ///< the type test of a plain descriptor, once its open is in
  kReadAndClose,  ///< the read and close of what passed its type test
  kClose,         ///< only the close of what the type test refused
};

/// One file's request: its name, the result of each step and the bytes read.
struct RingFile {
  const char* name = nullptr;
  int results[kStepsPerFile] = {};
  unsigned char steps_made = 0;  ///< a bit for each step made ready, or skipped
  unsigned char steps_in = 0;    ///< a bit for each step whose result is in
  unsigned char bytes[3] = {};

  /// True once the step was made ready or skipped.
  bool Made(RingStep step) const { return (steps_made & Bit(step)) != 0; }
  /// True once the step's result is in.
  bool In(RingStep step) const { return (steps_in & Bit(step)) != 0; }
  /// True once every step has its result.
  bool Done() const { return steps_in == (1u << kStepsPerFile) - 1; }
  /// The step's result: what it returned, or a negated error code.
  int Result(RingStep step) const { return results[static_cast<unsigned>(step)]; }

  /// Marks a step made ready; it was not made before.
  void Make(RingStep step);
  /// Marks the type test passed by the open itself, which was made with O_DIRECT.
  void TestedByOpen();
  /// Records a made step's result; returns the round to make next once the file's round is in.
  NextRound Record(RingStep step, int result);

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

/// The slot that a file's tag names.
constexpr unsigned SlotOf(std::uint64_t tag) { return static_cast<unsigned>(tag / kStepsPerFile); }

/// The step that a file's tag names.
constexpr RingStep StepOf(std::uint64_t tag) { return static_cast<RingStep>(tag % kStepsPerFile); }

}  // namespace bomscan
