// The batch probe through io_uring, and the ways a ring may be used.
#pragma once

#include <memory>

#include "engine/engine.h"
#include "engine/file_system.h"

namespace bomscan {

/// How a ring tells what it may read as the one-by-one probe reads a file from what that probe
/// must decide: a FIFO, a terminal or another device put in the file's place, whose read the
/// ring would make from where it stands. What the test refuses is handed over.
enum class TypeTest : unsigned char {
  /// sync_file_range asked to do nothing, which refuses all but regular files, block devices,
  /// directories and links: any file system, but in a worker, and in a round of its own, since
  /// its failure does not cancel what is linked to it.
  kOwnRound,
  /// A read of no bytes with RWF_NOWAIT, linked before the read, which refuses every file
  /// without FMODE_NOWAIT: FIFOs, terminals and most devices, but regular files of ext4, xfs and
  /// btrfs pass. In the submitting thread, one round.
  kNoWaitRead,
  /// O_DIRECT in the open, which only regular files of a file system that does direct I/O and
  /// block devices take: on tmpfs its reads are the page cache's. One round.
  kDirectOpen,
};

/// How a ring sends its files to the kernel.
struct RingUse {
  bool opens_to_workers = false;  ///< each open goes to one of io-wq's workers
  unsigned files_in_flight = 0;   ///< the most files in the kernel at once
  /// Opens take descriptors of the process, whose close flushes as close(2) does (a FUSE FLUSH,
  /// a network file system's write-back), where a direct descriptor's close only frees its slot.
  bool plain_descriptors = false;
  TypeTest type_test = TypeTest::kOwnRound;  ///< how what was opened is told apart
  /// Opens find only names the kernel has cached (RESOLVE_CACHED), and behind kNoWaitRead reads
  /// take only what the page cache holds (RWF_NOWAIT): what would wait for the disk fails with
  /// EAGAIN and is handed over, so that no step in flight waits on a disk that stops answering.
  bool cached_only = false;
  bool type_test_proved = false;  ///< an earlier ring's start proved the type test on this kernel
};

/// The ring for files whose opens may wait for a server: each open in a worker, no more files
/// in flight than workers, so that a file a server never answers holds up none before it.
RingUse ServerRing();

/// The ring for files of a local file system, with the type test its files are known to pass.
RingUse LocalRing(TypeTest test);

/// The type test for files that read so; one of a single round only where regular files are known
/// to pass it. A ring's start proves it on the kernel.
TypeTest TypeTestFor(FileReads reads);

/// An open ring and the type test that its start proved on this kernel.
struct OpenedRing {
  std::unique_ptr<BatchProbe> probe;  ///< nullptr where the kernel refuses the ring
  TypeTest type_test = TypeTest::kOwnRound;
};

/// Opens a ring used so; a type test that the kernel does not bear out falls back to kOwnRound.
OpenedRing OpenRing(RingUse use);

}  // namespace bomscan
