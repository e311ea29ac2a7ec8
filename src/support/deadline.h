// The one type for the end of a wait: a point on the steady clock, or never.
#pragma once

#include <cassert>
#include <chrono>

namespace bomscan {

/// When a wait must end: a point on the steady clock, or never.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  /// A wait that ends only when what it waits for comes.
  static constexpr Deadline Never() { return Deadline(Clock::time_point::max()); }

  /// A deadline that has come already: a wait that only looks at what is in. It reads no clock.
  static constexpr Deadline AlreadyPassed() { return Deadline(Clock::time_point::min()); }

  /// A wait of at most this long from now.
  static Deadline After(Clock::duration wait) { return Deadline(Clock::now() + wait); }

  /// The sooner of two deadlines.
  static constexpr Deadline Earlier(Deadline a, Deadline b) { return a.when_ <= b.when_ ? a : b; }

  /// True for a wait with no end.
  constexpr bool IsNever() const { return when_ == Clock::time_point::max(); }

  /// True once the deadline has come; never for Never.
  bool Passed() const { return !IsNever() && when_ <= Clock::now(); }

  /// The time left until the deadline, zero once it has passed; not for Never.
  Clock::duration Left() const {
    assert(!IsNever() && "no time left is asked of never");
    const Clock::time_point now = Clock::now();
    return when_ <= now ? Clock::duration::zero()
                        : when_ - now;  // AlreadyPassed() is far in the past
  }

  /// The point on the clock: the clock's earliest for AlreadyPassed(), its latest for Never().
  constexpr Clock::time_point When() const { return when_; }

  constexpr bool operator==(const Deadline& other) const { return when_ == other.when_; }
  constexpr bool operator!=(const Deadline& other) const { return when_ != other.when_; }

 private:
  constexpr explicit Deadline(Clock::time_point when) : when_(when) {}

  Clock::time_point when_;
};

}  // namespace bomscan
