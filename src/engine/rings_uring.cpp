// The rings of a scan: in the run's own threads on a local file system, where the first ring's
// start proves the type test that every lane's ring then takes; one ring where opens may wait.
#include "engine/ring.h"

#include "engine/lanes.h"
#include "engine/rings.h"

namespace bomscan {

static_assert(kRingWindow >= kRingLaneWindow, "a lane's ring without room for its files");

std::unique_ptr<BatchProbe> OpenLocalRings(unsigned lanes, std::size_t spread_from,
                                           FileReads reads) {
  OpenedRing first = OpenRing(LocalRing(TypeTestFor(reads)));
  if (first.probe == nullptr || lanes < 2) return std::move(first.probe);
  RingUse use = LocalRing(first.type_test);
  use.type_test_proved = true;
  LaneSpread spread;
  spread.lanes = lanes;
  spread.own_files = spread_from;
  spread.hand_over = kFilesPerRingHandOver;
  spread.lane_window = kRingLaneWindow;
  return SpreadOverLanes(
      std::move(first.probe), [use] { return OpenRing(use).probe; }, spread);
}

std::unique_ptr<BatchProbe> OpenServerRing() { return OpenRing(ServerRing()).probe; }

}  // namespace bomscan
