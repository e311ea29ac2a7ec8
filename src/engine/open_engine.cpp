// Which engine a scan gets, and where it runs. The scan of a listing of kBatchFrom files or
// fewer asks for none; after that, in this order:
//   1. none where a standard stream is closed: a descriptor of the engine, or of a lane's probe,
//      in its place would take the run's input or output;
//   2. none where an open may wait for a daemon past a kill (FUSE): a file sent ahead there
//      that the daemon holds would hold whatever process sent it, and its mount, after the run;
//   3. where opens may wait for a network server until a kill, a ring, or else lanes of the
//      one-by-one probe, in a helper process that the run kills at its end; none where that
//      helper would come back to the run as its child (the first process of a PID namespace,
//      or a subreaper), or where the system has no helper process;
//   4. none where a lease is held on the folder's file system: an open sent ahead of a leased
//      file starts the lease's break, and the scan's own open of the file, once the holder has
//      let go, succeeds where the one-by-one probe's fails at once; an open ahead that fails so
//      cannot be told from one that would have read the disk, which is handed over. The scan
//      goes on one by one while this is looked at;
//   5. the rings' lanes, where this kernel proves a ring;
//   6. lanes of the one-by-one probe, where the kernel refuses a ring or the build has none, as
//      many as processors and spare descriptors allow; none where that leaves fewer than two.
// What the rings and the lanes send ahead on a local file system waits for no disk: a name the
// kernel has not cached, and on ext4, xfs and btrfs the bytes the page cache does not hold, are
// handed over to the scan's own probe, so that a disk that stops answering holds the run's
// process only where, and when, the one-by-one probe would be held too.
#include <algorithm>

#include "engine/engine.h"
#include "engine/file_system.h"
#include "engine/helper_process.h"
#include "engine/host.h"
#include "engine/lanes.h"
#include "engine/reference_probe.h"
#include "engine/rings.h"
#include "engine/tuning.h"

namespace bomscan {
namespace {

// A probe holds two descriptors at most: a link's target is opened through one of the link's.
constexpr unsigned kDescriptorsPerProbe = 2;

// One lane per processor that other programs leave idle now, since a lane that waits for a
// processor holds up the scan behind it; but as many as two where the process may use two, as
// two lanes repaid themselves on every machine measured, busy ones included.
unsigned LanesUpTo(unsigned lanes, unsigned most) {
  if (lanes != kEngineChoosesLanes) return lanes;
  const unsigned fewest = std::min(UsableProcessors(), 2u);
  return std::min(std::max(IdleProcessors(), fewest), most);
}

// As many of the lanes as the spare descriptors hold beside the scan's own probe, so that no
// probe's open finds the table full because of the others'.
unsigned LanesWithDescriptors(unsigned lanes) {
  const unsigned probes = SpareDescriptors() / kDescriptorsPerProbe;
  return std::min(lanes, probes > 0 ? probes - 1 : 0);
}

// The one-by-one probe in lanes beside the scan's thread, which probes the first
// spread.own_files files itself. Each lane's thread has a table of descriptors of its own, since
// the opens and closes of threads that share one wait for each other's. Where a lane could not
// tell a mount in a file's place, it could wait for a server that the scan never reaches.
std::unique_ptr<BatchProbe> OpenLocalLanes(const LaneSpread& spread, FileReads reads) {
  if (spread.lanes < 2) return nullptr;  // lanes that would only take turns with the scan
  if (!ProbesAheadInPlace()) return nullptr;
  const ReferenceRole role =
      reads == FileReads::kNoWait ? ReferenceRole::kCachedLane : ReferenceRole::kLocalLane;
  const auto open_lane = [role] {
    UseOwnDescriptorTable();
    return OpenReferenceProbe(kReferenceLaneWindow, role);
  };
  return SpreadOverLanes(OpenReferenceProbe(kReferenceWindow, ReferenceRole::kScansOwn), open_lane,
                         spread);
}

// Where a server answers each open, enough lanes to keep it busy, each handed one file at a
// time, and none of the files probed in the thread that reads the caller's names. It runs in the
// helper process, whose descriptors are its probes' alone.
std::unique_ptr<BatchProbe> OpenServerEngine() {
  std::unique_ptr<BatchProbe> ring = OpenServerRing();
  if (ring != nullptr) return ring;
  RaiseDescriptorLimit();
  LaneSpread spread;
  spread.lanes = LanesWithDescriptors(kServerLanes);
  if (spread.lanes == 0) return nullptr;
  spread.own_files = 0;
  spread.hand_over = 1;
  const auto open_lane = [] {
    return OpenReferenceProbe(kServerWindow, ReferenceRole::kServerLane);
  };
  return SpreadOverLanes(open_lane(), open_lane, spread);
}

// Steps 5 and 6 of the order, where opens are brief and no lease is held.
std::unique_ptr<BatchProbe> OpenLocalEngine(unsigned lanes, std::size_t spread_from,
                                            FileReads reads) {
  std::unique_ptr<BatchProbe> rings =
      OpenLocalRings(LanesUpTo(lanes, kMostLanes), spread_from, reads);
  if (rings != nullptr) return rings;
  LaneSpread spread;
  spread.lanes = LanesWithDescriptors(LanesUpTo(lanes, kMostReferenceLanes));
  spread.own_files = spread_from;
  spread.lane_window = kReferenceLaneWindow;
  return OpenLocalLanes(spread, reads);
}

class SettledEngine final : public EngineOpening {
 public:
  explicit SettledEngine(std::unique_ptr<BatchProbe> engine) : engine_(std::move(engine)) {}
  bool Settled() override { return true; }
  std::unique_ptr<BatchProbe> Take() override { return std::move(engine_); }

 private:
  std::unique_ptr<BatchProbe> engine_;
};

// Step 4 runs beside the scan, and the engine opens in the thread that takes it, since a ring
// serves only the thread that made it.
class LocalOpening final : public EngineOpening {
 public:
  LocalOpening(unsigned lanes, std::size_t spread_from, FileReads reads)
      : check_("."), lanes_(lanes), spread_from_(spread_from), reads_(reads) {}
  bool Settled() override { return check_.Done(); }
  std::unique_ptr<BatchProbe> Take() override {
    if (check_.Leased()) return nullptr;
    return OpenLocalEngine(lanes_, spread_from_, reads_);
  }

 private:
  LeaseCheck check_;
  unsigned lanes_;
  std::size_t spread_from_;
  FileReads reads_;
};

// Steps 1 to 3 settle at once; step 4 is looked at while the caller goes on.
std::unique_ptr<EngineOpening> StartOpening(unsigned lanes, std::size_t spread_from) {
  if (!StandardStreamsOpen()) return SettledOpening(nullptr);
  KeepChildrenToAwait();  // the look at leases and the helper process are children
  const FolderFileSystem folder = LookAtFileSystem(".");
  switch (folder.opens) {
    case OpenWait::kPastAKill:
      return SettledOpening(nullptr);
    case OpenWait::kUntilKilled:
      if (OrphansComeBack()) return SettledOpening(nullptr);
      return SettledOpening(ProbeInHelper(OpenServerEngine));
    case OpenWait::kBrief:
      break;
  }
  return std::make_unique<LocalOpening>(lanes, spread_from, folder.reads);
}

}  // namespace

std::unique_ptr<BatchProbe> OpenBatchProbe(unsigned lanes, std::size_t spread_from) {
  return StartOpening(lanes, spread_from)->Take();
}

std::unique_ptr<EngineOpening> SettledOpening(std::unique_ptr<BatchProbe> engine) {
  return std::make_unique<SettledEngine>(std::move(engine));
}

std::unique_ptr<EngineOpening> StartBatchProbe() {
  return StartOpening(kEngineChoosesLanes, kSpreadFrom);
}

}  // namespace bomscan
