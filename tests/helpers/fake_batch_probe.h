// A batch probe for tests, which answers the names queued in their order as the test says.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <thread>

#include "engine/engine.h"

namespace bomscan::testing {

/// The answer for a name by its first letter: "m..." marked, "f<number>" failed with that number
/// as its error at a step chosen by it, "h..." handed over, "w..." outlasts every wait, and
/// anything else plain.
inline ProbeAnswer AnswerByName(const std::string& name) {
  switch (name[0]) {
    case 'm':
      return {ProbeResult::kMark};
    case 'f': {
      const int number = std::stoi(name.substr(1));
      return {ProbeResult::kFailed, number, static_cast<ProbeStep>(number % 3)};
    }
    case 'h':
      return {ProbeResult::kHandedOver};
    case 'w':
      return {ProbeResult::kTimedOut};
    default:
      return {ProbeResult::kNoMark};
  }
}

/// Holds the names queued, the caller's own strings as a real probe holds them, and answers the
/// oldest through Answer; an answer that takes the file takes its name. Once more names are
/// queued than its capacity, every take is kBroken, as the caller broke its contract.
class FakeBatchProbe : public BatchProbe {
 public:
  /// A probe that holds capacity names at most.
  explicit FakeBatchProbe(std::size_t capacity) : capacity_(capacity) {}

  std::size_t Capacity() const override { return capacity_; }

  void Queue(const char* name) override {
    if (held_.size() == capacity_) overfilled_ = true;
    held_.push_back(name);
    Queued();
  }

  ProbeAnswer TakeOldest(Deadline until) override {
    if (overfilled_ || held_.empty()) return {ProbeResult::kBroken};
    const ProbeAnswer answer = Answer(held_.front(), until);
    if (TakesFile(answer.result)) held_.pop_front();
    return answer;
  }

 protected:
  /// The oldest name's answer, awaited until the deadline.
  virtual ProbeAnswer Answer(const std::string& name, Deadline until) = 0;

  /// Called once each name is held.
  virtual void Queued() {}

  /// The names queued and not yet taken, oldest first.
  const std::deque<const char*>& held() const { return held_; }

  /// Waits as a real probe waits for a file that does not answer: until the deadline, or a
  /// moment where there is none, and then times out.
  static ProbeAnswer WaitOut(Deadline until) {
    using namespace std::chrono_literals;
    std::this_thread::sleep_until(until.IsNever() ? Deadline::Clock::now() + 5ms : until.When());
    return {ProbeResult::kTimedOut};
  }

 private:
  const std::size_t capacity_;
  std::deque<const char*> held_;
  bool overfilled_ = false;
};

}  // namespace bomscan::testing
