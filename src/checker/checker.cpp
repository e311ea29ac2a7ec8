#include "checker/checker.h"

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
bool ProbeShown(Checker& run, const char* name) {
  if (run.console.IsInteractive()) run.console.Flush();
  return run.system.FileHasBOM(name);
}

void ListOneByOne(Checker& run, DirectorySearch& search, Counts& counts) {
  std::string heading;
  while (const char* name = search.Next()) {
    heading.assign(name).append(": ");
    run.console.Write(heading);
    WriteAnswer(run.console, ProbeShown(run, name), counts);
  }
}

// The names of one batch, kept in one buffer that is reused from batch to batch.
class NameBatch {
 public:
  // Takes names from the search until the batch is full or the listing ends; false if empty.
  bool Fill(DirectorySearch& search, std::size_t capacity) {
    text_.clear();
    starts_.clear();
    while (starts_.size() < capacity) {
      const char* name = search.Next();
      if (name == nullptr) break;
      starts_.push_back(text_.size());
      text_.append(name).push_back('\0');
    }
    names_.clear();
    for (const std::size_t start : starts_) names_.push_back(text_.data() + start);
    return !names_.empty();
  }
  const char* const* names() const { return names_.data(); }
  std::size_t size() const { return names_.size(); }

 private:
  std::string text_;
  std::vector<std::size_t> starts_;
  std::vector<const char*> names_;
};

// The same lines as ListOneByOne, from probes made a batch at a time: a failure ends the run on
// its file's line, after the lines of the files before it.
void ListInBatches(Checker& run, DirectorySearch& search, BatchProbe& probe, Counts& counts) {
  NameBatch batch;
  std::vector<ProbeResult> results(probe.Capacity());
  std::string heading;
  while (batch.Fill(search, probe.Capacity())) {
    const std::size_t done = probe.Probe(batch.names(), batch.size(), results.data());
    for (std::size_t i = 0; i < done; ++i) {
      heading.assign(batch.names()[i]).append(": ");
      run.console.Write(heading);
      if (results[i].error != 0) throw EInOutError(results[i].error);
      WriteAnswer(run.console, results[i].has_bom, counts);
    }
  }
}

// Writes a line per file of the working directory and counts the files and the marked ones.
// The listing is closed on return, before the wait that may follow.
void ListWorkingDirectory(Checker& run, Counts& counts) {
  const std::unique_ptr<DirectorySearch> search = run.system.SearchWorkingDirectory();
  // Batches would hide which file is being read, so a screen gets one file at a time.
  std::unique_ptr<BatchProbe> probe;
  if (!run.console.IsInteractive()) probe = run.system.OpenBatchProbe();
  if (probe != nullptr) {
    ListInBatches(run, *search, *probe, counts);
  } else {
    ListOneByOne(run, *search, counts);
  }
}

}  // namespace

int RunChecker(Checker& run, const std::string& argument) {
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

int CheckSingleFile(Checker& run, const std::string& path) {
  if (!run.system.FileExists(path.c_str())) {
    run.console.WriteLine("File \"" + std::string(LastPathComponent(path)) + "\" not found.");
    return kExitFailed;
  }
  if (ProbeShown(run, path.c_str())) {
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
  int status = RunChecker(run, argument);
  if (!console->Flush()) status = kExitFailed;
  return status;
}

}  // namespace bomscan
