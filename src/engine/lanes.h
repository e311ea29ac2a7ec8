// Batch probes spread over threads, so that the kernel's work for a large directory runs on
// every core while the results keep the order in which the files were queued.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/engine.h"
#include "engine/tuning.h"

namespace bomscan {

/// How files are spread over lanes.
struct LaneSpread {
  unsigned lanes = 1;         ///< the lanes of threads of their own, beside the caller's probe
  std::size_t own_files = 0;  ///< the files queued to the caller's probe before any lane
  std::size_t hand_over = kFilesPerHandOver;  ///< the files handed to a lane at a time
  /// The files each lane holds at most, a whole number of hand-overs; 0 keeps the files in
  /// flight over all lanes to the caller's probe's capacity.
  std::size_t lane_window = 0;
};

/// Returns a batch probe that queues the first spread.own_files files to own, probed in the
/// caller's thread, and every later spread.hand_over files to the next of spread.lanes lanes in
/// turn, each opened by open_lane in a thread of its own, with room for spread.lane_window
/// files, and driven there. Results come back in
/// the order queued, each as soon as its lane would otherwise wait; a lane that cannot be opened
/// or fails breaks the whole probe.
std::unique_ptr<BatchProbe> SpreadOverLanes(std::unique_ptr<BatchProbe> own, ProbeOpener open_lane,
                                            const LaneSpread& spread);

}  // namespace bomscan
