// Which engine a scan gets, and where it runs: rings in the run's own threads on a local file
// system, one ring in a helper process where opens may wait for a server, none where neither is
// safe.
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/engine.h"
#include "engine/file_system.h"
#include "engine/helper_process.h"
#include "engine/lanes.h"
#include "engine/ring.h"
#include "engine/tuning.h"

namespace bomscan {
namespace {

bool StandardStreamsOpen() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) return false;
  }
  return true;
}

// True where an orphaned process of ours becomes our own child again.
bool OrphansComeBack() {
  int subreaper = 0;
  return getpid() == 1 || (prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0);
}

// One lane per processor the process may run on, up to kMostLanes.
unsigned LaneCount() {
  cpu_set_t processors;
  if (sched_getaffinity(0, sizeof processors, &processors) != 0) return 1;
  return std::clamp(static_cast<unsigned>(CPU_COUNT(&processors)), 1u, kMostLanes);
}

// The rings of a local file system: the caller's own, then lanes whose rings take the type test
// that the first ring's start has proved.
std::unique_ptr<BatchProbe> OpenLocalRings(unsigned lanes, std::size_t spread_from) {
  OpenedRing first = OpenRing(LocalRing(TypeTestFor(".")));
  if (first.probe == nullptr) return nullptr;
  if (lanes == kEngineChoosesLanes) lanes = LaneCount();
  if (lanes < 2) return std::move(first.probe);
  const RingUse use = LocalRing(first.type_test);
  LaneSpread spread;
  spread.lanes = lanes;
  spread.own_files = spread_from;
  return SpreadOverLanes(
      std::move(first.probe), [use] { return OpenRing(use).probe; }, spread);
}

}  // namespace

std::unique_ptr<BatchProbe> OpenBatchProbe(unsigned lanes, std::size_t spread_from) {
  // A descriptor of the engine in the place of a closed standard stream would take the run's
  // input or output.
  if (!StandardStreamsOpen()) return nullptr;
  // A process cannot end while its ring has an open in flight that a server holds, so where
  // opens may wait the ring lives in a helper process that the run never waits for. A helper
  // that would come back to the run as its child (the first process of a PID namespace, or a
  // subreaper) could hold the run's end: there files are probed one by one.
  if (OpensMayWait(".")) {
    if (OrphansComeBack()) return nullptr;
    return ProbeInHelper([] { return OpenRing(ServerRing()).probe; });
  }
  return OpenLocalRings(lanes, spread_from);
}

}  // namespace bomscan
