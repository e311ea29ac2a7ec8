#include "checker/checker.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "checker/share_format.h"

namespace bomscan {
namespace {

struct Counts {
  std::int64_t FilesProcessed = 0;
  std::int64_t FilesWithBOM = 0;
};

void WriteAnswer(Console& console, bool has_bom, Counts& counts) {
  ++counts.FilesProcessed;
  if (has_bom) {
    console.SetTextAttribute(HighlightAttribute);
    console.WriteLine("BOM is present.");
    console.SetTextAttribute(NormalAttribute);
    ++counts.FilesWithBOM;
  } else {
    console.WriteLine("No BOM is present.");
  }
}

// A probe may take time, so a screen shows what came before it, the file's own name included.
// The previous answer and the next name thus reach a terminal in one write.
void ShowBeforeProbe(Checker& run) {
  if (run.console.IsInteractive()) run.console.Flush();
}

bool ProbeListedShown(Checker& run, const char* name, bool is_link) {
  ShowBeforeProbe(run);
  return run.system.ListedFileHasBOM(name, is_link);
}

void WriteHeading(Console& console, const char* name) {
  console.Write(name);
  console.Write(": ");
}

void ListOne(Checker& run, const char* name, bool is_link, Counts& counts) {
  WriteHeading(run.console, name);
  WriteAnswer(run.console, ProbeListedShown(run, name, is_link), counts);
}

void ListOneByOne(Checker& run, DirectorySearch& search, Counts& counts) {
  while (const char* name = search.Next()) ListOne(run, name, search.LastIsLink(), counts);
}

// The names of the files in flight, oldest first, each kept until its result is taken. The
// strings are reused, so memory does not grow with the directory.
// Links are few and go one by one; they wait their turn in the window all the same.
class NameWindow {
 public:
  explicit NameWindow(std::size_t capacity) : names_(capacity) {}
  bool Full() const { return count_ == names_.size(); }
  bool Empty() const { return count_ == 0; }
  const char* Push(const char* name, bool is_link) {
    Entry& slot = names_[(first_ + count_++) % names_.size()];
    slot.is_link = is_link;
    return slot.name.assign(name).c_str();
  }
  const char* Oldest() const { return names_[first_].name.c_str(); }
  bool OldestIsLink() const { return names_[first_].is_link; }
  void Pop() {
    first_ = (first_ + 1) % names_.size();
    --count_;
  }

 private:
  struct Entry {
    std::string name;
    bool is_link = false;
  };
  std::vector<Entry> names_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

// How long lines may wait in the buffer while a screen watches; redirected output waits for a
// full buffer instead.
constexpr std::chrono::milliseconds kScreenInterval{50};

// Brings a screen up to date at least every kScreenInterval while lines come, and as soon as the
// next answer has been awaited that long, so a slow file's name shows while it is read.
class ScreenUpdates {
 public:
  explicit ScreenUpdates(Console& console) : console_(console) {}

  // How long the next answer may be awaited before the screen is brought up to date; -1 for no
  // limit when nobody watches.
  int WaitMs() const {
    if (!console_.IsInteractive()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_ - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }
  void Show() {
    console_.Flush();
    next_ = Clock::now() + kScreenInterval;
  }
  void ShowIfDue() {
    if (console_.IsInteractive() && Clock::now() >= next_) Show();
  }

 private:
  using Clock = std::chrono::steady_clock;
  Console& console_;
  Clock::time_point next_ = Clock::now() + kScreenInterval;
};

// Writes the lines of the oldest file in the window, from the engine's answer. A failure the
// engine reports is probed once more one by one and that answer is written: it ends the run, or,
// when the file reads after all, the engine is no longer trusted. False in that case, and when the
// engine broke, and the rest of the run goes one by one.
bool ListOldest(Checker& run, BatchProbe& probe, NameWindow& window, ScreenUpdates& screen,
                Counts& counts) {
  const char* name = window.Oldest();
  if (window.OldestIsLink()) {
    ListOne(run, name, true, counts);
    window.Pop();
    return true;
  }
  WriteHeading(run.console, name);
  ProbeResult result;
  ProbeWait waited = probe.TakeOldest(result, screen.WaitMs());
  if (waited == ProbeWait::kTimedOut) {
    screen.Show();
    waited = probe.TakeOldest(result, -1);
  }
  const bool trusted = waited == ProbeWait::kReady && result.error == 0;
  WriteAnswer(run.console, trusted ? result.has_bom : ProbeListedShown(run, name, false), counts);
  window.Pop();
  screen.ShowIfDue();
  return trusted;
}

// The same lines as ListOneByOne, from probes made many at a time: as the oldest files are
// answered, more are listed and queued. False when the engine was given up, and the files left
// in the window and the listing must be probed one by one.
bool ListThroughEngine(Checker& run, DirectorySearch& search, BatchProbe& probe, NameWindow& window,
                       Counts& counts) {
  ScreenUpdates screen(run.console);
  bool listing = true;
  for (;;) {
    while (listing && !window.Full()) {
      const char* name = search.Next();
      if (name == nullptr) {
        listing = false;
      } else if (search.LastIsLink()) {
        window.Push(name, true);
      } else {
        probe.Queue(window.Push(name, false));
      }
    }
    if (window.Empty()) return true;
    if (!ListOldest(run, probe, window, screen, counts)) return false;
  }
}

// Writes a line per file of the working directory and counts the files and the marked ones.
// The listing is closed on return, before the wait that may follow.
void ListWorkingDirectory(Checker& run, Counts& counts) {
  const std::unique_ptr<DirectorySearch> search = run.system.SearchWorkingDirectory();
  std::unique_ptr<BatchProbe> probe = run.system.OpenBatchProbe();
  if (probe == nullptr) return ListOneByOne(run, *search, counts);
  NameWindow window(probe->Capacity());
  if (ListThroughEngine(run, *search, *probe, window, counts)) return;
  probe.reset();  // waits for the files still in flight
  for (; !window.Empty(); window.Pop())
    ListOne(run, window.Oldest(), window.OldestIsLink(), counts);
  ListOneByOne(run, *search, counts);
}

int CheckOrScan(Checker& run, const std::string& argument) {
  Console& console = run.console;
  try {
    console.SetTextAttribute(TitleAttribute);
    console.WriteLine(kTitle);
    console.SetTextAttribute(NormalAttribute);
    console.WriteLine("");
    if (argument.empty()) {
      ScanWorkingDirectory(run);
      return kExitCompleted;
    }
    return CheckSingleFile(run, argument);
  } catch (const Exception& failure) {
    ReportFailure(console, failure);
    return kExitFailed;
  }
}

}  // namespace

int RunChecker(Checker& run, const std::string& argument) {
  try {
    const int status = CheckOrScan(run, argument);
    run.console.Flush();
    return status;
  } catch (const OutputFailed&) {
    // The run ends here: no more probes, no summary, no wait, and no failure line, which could
    // not be written either.
    return kExitFailed;
  }
}

int CheckSingleFile(Checker& run, const std::string& path) {
  if (!run.system.FileExists(path.c_str())) {
    run.console.WriteLine("File \"" + std::string(LastPathComponent(path)) + "\" not found.");
    return kExitFailed;
  }
  ShowBeforeProbe(run);
  if (run.system.FileHasBOM(path.c_str())) {
    run.console.Write("BOM is present.");
  } else {
    run.console.WriteLine("No BOM is present.");
  }
  return kExitCompleted;
}

void ScanWorkingDirectory(Checker& run) {
  run.console.WriteLine("");
  Counts counts;
  ListWorkingDirectory(run, counts);
  WriteSummary(run, counts.FilesProcessed, counts.FilesWithBOM);
  run.console.ReadLine();
}

void WriteSummary(Checker& run, std::int64_t FilesProcessed, std::int64_t FilesWithBOM) {
  Console& console = run.console;
  console.WriteLine("");
  console.SetTextAttribute(TitleAttribute);
  console.Write("Complete");
  console.SetTextAttribute(NormalAttribute);
  console.WriteLine(" " + std::to_string(FilesProcessed) + " file(s) processed; " +
                    std::to_string(FilesWithBOM) + " (" +
                    FormatShare(FilesWithBOM, FilesProcessed, run.decimal_separator) +
                    " %) of them contained the BOM.");
}

void ReportFailure(Console& console, const Exception& failure) {
  console.WriteLine(std::string(failure.KindName()) + ": " + failure.Message());
}

int RunOnStandardConsole(System& system, const std::string& argument) {
  const std::string decimal_separator = ReadDecimalSeparator();
  const std::unique_ptr<Console> console = OpenStandardConsole();
  Checker run{system, *console, decimal_separator};
  return RunChecker(run, argument);
}

}  // namespace bomscan
