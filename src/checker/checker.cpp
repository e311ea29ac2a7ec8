#include "checker/checker.h"

#include "checker/share_format.h"

namespace bomscan {
namespace {

// Writes a line per file of the working directory and counts the files and the marked ones.
// The listing is closed on return, before the wait that may follow.
void ListWorkingDirectory(Checker& run, std::int64_t& FilesProcessed, std::int64_t& FilesWithBOM) {
  Console& console = run.console;
  const std::unique_ptr<DirectorySearch> search = run.system.SearchWorkingDirectory();
  std::string heading;
  while (const char* name = search->Next()) {
    // One write, so that on a terminal the name shows before the probe runs.
    heading.assign(name).append(": ");
    console.Write(heading);
    ++FilesProcessed;
    if (run.system.FileHasBOM(name)) {
      console.SetTextAttribute(HighlightAttribute);
      console.WriteLine("BOM is present.");
      console.SetTextAttribute(NormalAttribute);
      ++FilesWithBOM;
    } else {
      console.WriteLine("No BOM is present.");
    }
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
  if (run.system.FileHasBOM(path.c_str())) {
    run.console.Write("BOM is present.");
  } else {
    run.console.WriteLine("No BOM is present.");
  }
  return kExitCompleted;
}

void ScanWorkingDirectory(Checker& run) {
  run.console.WriteLine("");
  std::int64_t FilesProcessed = 0;
  std::int64_t FilesWithBOM = 0;
  ListWorkingDirectory(run, FilesProcessed, FilesWithBOM);
  WriteSummary(run, FilesProcessed, FilesWithBOM);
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

}  // namespace bomscan
