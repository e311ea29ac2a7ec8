// The entry operation, the single-file check, the directory scan and its summary.
#include "checker/checker.h"

#include "checker/decimal_separator.h"

namespace bomscan {
namespace {

void WriteAnswer(Console& console, bool has_bom, FileCounts& counts) {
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

// The console as the source of answers sees it while it waits.
class ConsoleScreen final : public Screen {
 public:
  explicit ConsoleScreen(Console& console) : console_(console) {}
  Deadline ShowDue() const override { return console_.ScreenDue(); }
  void Show() override { console_.Flush(); }

 private:
  Console& console_;
};

// Writes a line per file of the working directory and counts the files and the marked ones;
// false when a failure ended the listing. A failure's line is written and shown at once, since
// closing the listing may wait for the files sent ahead.
bool ListWorkingDirectory(Checker& run, ListedFiles& files, FileCounts& counts) {
  try {
    while (const char* name = files.Next()) {
      run.console.Write(name);
      run.console.Write(": ");
      WriteAnswer(run.console, files.HasBOM(), counts);
    }
  } catch (const Exception& failure) {
    ReportFailure(run.console, failure);
    run.console.Flush();
    return false;
  }
  return true;
}

int CheckOrScan(Checker& run, const std::string& argument) {
  Console& console = run.console;
  try {
    console.SetTextAttribute(TitleAttribute);
    console.WriteLine(kTitle);
    console.SetTextAttribute(NormalAttribute);
    console.WriteLine("");
    if (argument.empty()) return ScanWorkingDirectory(run) ? kExitCompleted : kExitFailed;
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

// The listing, and with it the engine, closes once the summary is out, and before the wait for
// Enter: closing may wait for the files sent ahead, and the wait may be long.
bool ScanWorkingDirectory(Checker& run) {
  run.console.WriteLine("");
  FileCounts counts;
  {
    ConsoleScreen screen(run.console);
    ListedFiles files(run.system, screen, run.batch_from);
    if (!ListWorkingDirectory(run, files, counts)) return false;
    WriteSummary(run, counts);
    run.console.Flush();
  }
  run.console.ReadLine();
  return true;
}

void WriteSummary(Checker& run, const FileCounts& counts) {
  Console& console = run.console;
  console.WriteLine("");
  console.SetTextAttribute(TitleAttribute);
  console.Write("Complete");
  console.SetTextAttribute(NormalAttribute);
  console.WriteLine(" " + std::to_string(counts.FilesProcessed) + " file(s) processed; " +
                    std::to_string(counts.FilesWithBOM) + " (" +
                    FormatShare(counts, run.decimal_separator) + " %) of them contained the BOM.");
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
