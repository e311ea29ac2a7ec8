// The one-by-one probe behind the batch probe's interface: the names wait in a ring of slots, and
// each take probes the oldest in the taking thread.
#include "engine/reference_probe.h"

#include <cassert>
#include <exception>
#include <optional>
#include <vector>

namespace bomscan {
namespace {

class ReferenceBatchProbe final : public BatchProbe {
 public:
  ReferenceBatchProbe(std::size_t capacity, ReferenceRole role) : names_(capacity), role_(role) {}

  std::size_t Capacity() const override { return names_.size(); }

  void Queue(const char* name) override {
    assert(count_ < names_.size() && "more files queued than Capacity()");
    names_[(oldest_ + count_++) % names_.size()] = name;
  }

  ProbeAnswer TakeOldest(Deadline until) override {
    assert(count_ > 0 && "nothing queued to take");
    // A probe cannot be cut short once it has begun, so a deadline that has passed is answered
    // before it: a pump then hands back what it has, or a screen shows what came before.
    if (!IsLocalLane() && until.Passed()) return {ProbeResult::kTimedOut};
    const char* name = names_[oldest_];
    oldest_ = (oldest_ + 1) % names_.size();
    --count_;
    return Probe(name);
  }

 private:
  ProbeAnswer Probe(const char* name) const {
    std::optional<ProbeOutcome> outcome;
    try {
      outcome = IsLocalLane() ? ProbeListedFileAhead({name, false}, ReadsAhead())
                              : ProbeListedFile({name, false});
    } catch (const std::exception&) {
      return {ProbeResult::kBroken};  // out of memory in this thread
    }
    if (!outcome) return {ProbeResult::kHandedOver};
    if (outcome->error != 0) return {ProbeResult::kFailed, outcome->error, outcome->step};
    return {outcome->has_bom ? ProbeResult::kMark : ProbeResult::kNoMark};
  }

  bool IsLocalLane() const {
    return role_ == ReferenceRole::kLocalLane || role_ == ReferenceRole::kCachedLane;
  }

  AheadRead ReadsAhead() const {
    return role_ == ReferenceRole::kCachedLane ? AheadRead::kCachedOnly : AheadRead::kMayWait;
  }

  std::vector<const char*> names_;
  std::size_t oldest_ = 0;
  std::size_t count_ = 0;
  ReferenceRole role_;
};

}  // namespace

std::unique_ptr<BatchProbe> OpenReferenceProbe(std::size_t capacity, ReferenceRole role) {
  assert(capacity > 0 && "a probe that takes no file");
  return std::make_unique<ReferenceBatchProbe>(capacity, role);
}

}  // namespace bomscan
