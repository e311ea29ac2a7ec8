// The listing and the probes behind the scan: one by one, or a rolling window of files in flight
// in the batch probe, with the one-by-one probe confirming whatever the engine cannot answer.
#include "checker/listed_files.h"

#include <algorithm>
#include <cassert>

#include "support/exceptions.h"

namespace bomscan {

ListedFiles::ListedFiles(System& system, Screen& screen, std::size_t batch_from)
    : system_(system),
      screen_(screen),
      batch_from_(batch_from),
      search_(system.SearchWorkingDirectory()),
      window_(batch_from + 1) {}

ListedFiles::~ListedFiles() = default;

const char* ListedFiles::Next() {
  if (!decided_) {
    Decide();
  } else if (opening_ != nullptr && ++answered_while_opening_ % kFilesPerOpeningLook == 0) {
    // A look at the opening costs a system call, so it is made once per run of files.
    TakeEngineOnceOpen();
  }
  Fill();
  return count_ == 0 ? nullptr : window_[oldest_].name.c_str();
}

// The engine costs more to set up than a small directory's probes, so the first files are
// listed before anything is probed: only a listing that goes on past batch_from files starts the
// engine's opening. The scan goes on one by one until the engine is open.
void ListedFiles::Decide() {
  Fill();
  decided_ = true;
  if (listing_ && count_ == window_.size()) opening_ = system_.StartBatchProbe();
  TakeEngineOnceOpen();
}

// The engine, once its opening has settled, is given the files listed and not yet answered, in
// their order, as many as it takes; a window smaller than the engine is laid out anew from its
// oldest file and grown to the engine's size.
void ListedFiles::TakeEngineOnceOpen() {
  if (opening_ == nullptr || !opening_->Settled()) return;
  // The engine repays itself only on more files than batch_from; once the listing has ended with
  // no more left, they go one by one, and it is never opened.
  if (listing_ || count_ > batch_from_) engine_ = opening_->Take();
  opening_.reset();
  if (engine_ == nullptr || window_.size() >= engine_->Capacity()) return;
  std::rotate(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(oldest_),
              window_.end());
  oldest_ = 0;
  window_.resize(engine_->Capacity());
}

bool ListedFiles::HasBOM() {
  assert(count_ > 0 && "an answer for no file that Next named");
  // The entry stays as it is until Fill reuses its string.
  const Entry& entry = window_[oldest_];
  oldest_ = (oldest_ + 1) % window_.size();
  --count_;
  if (given_ == 0) return ProbeOneByOne(entry);
  --given_;
  return entry.is_link ? ProbeOneByOne(entry) : TakeFromEngine(entry);
}

// Lists files until the window is full, then gives the engine the oldest ones it has not been
// given, as many as it takes. Links are few and go one by one, in their turn; they count
// against the engine's files, as they hold a place in its order.
void ListedFiles::Fill() {
  while (listing_ && count_ < window_.size()) {
    ListedFile file;
    if (!search_->Next(file)) {
      listing_ = false;
      break;
    }
    Entry& entry = window_[(oldest_ + count_++) % window_.size()];
    entry.name.assign(file.name);
    entry.is_link = file.is_link;
  }
  if (engine_ == nullptr) return;
  while (given_ < count_ && given_ < engine_->Capacity()) {
    const Entry& entry = window_[(oldest_ + given_++) % window_.size()];
    if (!entry.is_link) engine_->Queue(entry.name.c_str());
  }
}

// The engine's answer for the oldest file. A failure is the file's own, as the one-by-one probe
// would meet it; a file the engine hands over, and every file once the engine breaks or has
// handed a long run of files over, is probed one by one.
bool ListedFiles::TakeFromEngine(const Entry& entry) {
  const ProbeAnswer answer = AwaitOldest();
  handed_over_in_a_row_ = answer.result == ProbeResult::kHandedOver ? handed_over_in_a_row_ + 1 : 0;
  if (handed_over_in_a_row_ == kHandOversInARow) GiveUpEngine();
  switch (answer.result) {
    case ProbeResult::kNoMark:
      return false;
    case ProbeResult::kMark:
      return true;
    case ProbeResult::kFailed:
      system_.ThrowUnlessNoLongerAFile({entry.name.c_str(), entry.is_link}, answer.step,
                                       answer.error);
      return false;
    case ProbeResult::kHandedOver:
      return ProbeOneByOne(entry);
    case ProbeResult::kTimedOut:
      assert(false && "a wait for as long as it takes timed out");
      break;
    case ProbeResult::kBroken:
      break;
  }
  GiveUpEngine();
  return ProbeOneByOne(entry);
}

// The engine's answer for the oldest file, as long as it takes; a screen shows the file's name
// once it is due.
ProbeAnswer ListedFiles::AwaitOldest() {
  const ProbeAnswer answer = engine_->TakeOldest(screen_.ShowDue());
  if (answer.result != ProbeResult::kTimedOut) return answer;
  screen_.Show();
  return engine_->TakeOldest(Deadline::Never());
}

// A probe on its own cannot be cut short, so a screen shows the file's name before it. Where
// the engine holds descriptors of its own, a probe short of them gives the engine up and tries
// again, so that the answer is the one the one-by-one scan would give.
bool ListedFiles::ProbeOneByOne(const Entry& entry) {
  if (!screen_.ShowDue().IsNever()) screen_.Show();
  const ListedFile file{entry.name.c_str(), entry.is_link};
  try {
    return system_.ListedFileHasBOM(file);
  } catch (const EInOutError& failure) {
    if ((engine_ == nullptr && opening_ == nullptr) || !OutOfDescriptors(failure.Code())) throw;
  }
  GiveUpEngine();
  return system_.ListedFileHasBOM(file);
}

// Cancels and waits for the engine's files in flight, and ends its opening; those left in the
// window go one by one.
void ListedFiles::GiveUpEngine() {
  engine_.reset();
  opening_.reset();
  given_ = 0;
}

}  // namespace bomscan
