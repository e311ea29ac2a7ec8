// The engine's tuning numbers. Each says where it comes from: a measurement, whose figures
// bench/README.md gives under the heading named, or a bound chosen without one, and why. The few
// bounds that belong to one file's code (its waits, its buffers) stand beside that code, with
// their reasons.
#pragma once

#include <chrono>
#include <cstddef>

namespace bomscan {

/// The most files a listing may hold and still be probed one by one: the engine's setup and end
/// cost more than it saves on them (bench/README.md, "The sizes users have").
inline constexpr std::size_t kBatchFrom = 1024;

/// The files probed in the caller's thread before the rest is spread over lanes: a bound chosen,
/// not measured. The caller's own probe takes them while the lanes' threads start, which takes
/// each 170 µs to 1.4 ms.
inline constexpr std::size_t kSpreadFrom = 256;

/// The files answered one by one between looks at whether the engine's opening has settled: a
/// bound chosen, not measured. A look is one waitpid, against three calls per file, and 32
/// files take some 70 µs, well within the milliseconds that the opening takes.
inline constexpr std::size_t kFilesPerOpeningLook = 32;

/// The files handed over in a row after which a scan gives its engine up: a folder that is not in
/// the kernel's caches has every file handed over, since nothing sent ahead waits for the disk,
/// and there the engine only adds its attempts to the one-by-one probe's work (bench/README.md,
/// "A disk that stops answering").
inline constexpr std::size_t kHandOversInARow = 64;

/// The files handed to a lane of the rings at a time: fewer wake a lane that has run dry more
/// often, and each wake costs the scan's thread a system call (bench/README.md, "Lanes at
/// 100,000 files").
inline constexpr std::size_t kFilesPerRingHandOver = 256;

/// The files each lane of the rings holds at most: one hand-over at work and the next queued
/// behind it, so that a lane does not run dry while the scan's thread lists.
inline constexpr std::size_t kRingLaneWindow = 2 * kFilesPerRingHandOver;

/// The most lanes of the rings (bench/README.md, "Lanes at 100,000 files").
inline constexpr unsigned kMostLanes = 8;

/// The files handed to a lane of the one-by-one probe at a time: such a lane makes each file's
/// calls in turn, and longer runs leave the oldest file's lane further behind (bench/README.md,
/// "Lanes at 100,000 files").
inline constexpr std::size_t kFilesPerHandOver = 64;

/// The files each lane of the one-by-one probe holds at most: two hand-overs, as a ring's lane.
inline constexpr std::size_t kReferenceLaneWindow = 2 * kFilesPerHandOver;

/// The most lanes of the one-by-one probe: each lane's thread makes its file's calls itself, so
/// each processor repays one (bench/README.md, "Where io_uring is refused").
inline constexpr unsigned kMostReferenceLanes = 8;

/// The files that the scan's own one-by-one probe holds beside its lanes: more than the
/// kSpreadFrom files it takes.
inline constexpr std::size_t kReferenceWindow = 2 * kSpreadFrom;

/// The lanes of the one-by-one probe where opens wait for a server: enough to keep it busy
/// (bench/README.md, "Where io_uring is refused", its table of lanes on FUSE).
inline constexpr unsigned kServerLanes = 32;

/// The files that those lanes keep queued at most: sixteen for each, a bound chosen rather than
/// measured.
inline constexpr std::size_t kServerWindow = 512;

/// The files one ring keeps in flight at most, each with a slot of its own: a bound chosen, not
/// measured, and as large as a lane's window (kRingLaneWindow), which was.
inline constexpr std::size_t kRingWindow = 512;

/// The files whose completions a ring's first wait asks for: a bound chosen, not measured, so
/// that a wait returns for a batch rather than a file.
inline constexpr unsigned kFilesPerWait = 32;

/// How long that first wait lasts at most, so that a file that takes long elsewhere in the
/// window holds up no other: a bound chosen, not measured.
inline constexpr std::chrono::milliseconds kBatchWait{1};

/// The io-wq workers of a ring, to which opens and reads that wait for a cold disk or a server
/// go: a bound chosen, not measured, enough to keep a disk's queue full and few enough to stay
/// cheap.
inline constexpr unsigned kWorkers = 16;

/// The files a server's ring keeps in flight: no more than its workers, so that a file that the
/// server never answers holds up no other's open.
inline constexpr unsigned kServerFilesInFlight = kWorkers;

/// How long a pump waits on its probe before it looks for new names and whether it must end: a
/// bound chosen, not measured, short against a run's end and long against a file's probe.
inline constexpr std::chrono::milliseconds kPumpTick{20};

/// The answers a pump gathers before it hands them back while more are ready (bench/README.md,
/// "Where io_uring is refused", answers in batches).
inline constexpr std::size_t kAnswerBatch = 32;

}  // namespace bomscan
