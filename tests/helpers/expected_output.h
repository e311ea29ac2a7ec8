// The tool's fixed texts and colour sequences, as the end-to-end tests expect them.
#pragma once

#include <map>
#include <string>

#include "helpers/temp_dir.h"

namespace bomscan::testing {

/// The title, without its line break.
inline const std::string kTitle = "bomscan - UTF-8 byte order mark check";

/// The title line and the empty line that open every run, as a pipe receives them.
inline const std::string kHeader = kTitle + "\n\n";

/// The escape sequences of the three colours on a terminal.
inline const std::string kTitleColours = "\x1B[34;47m";
/// The normal colours' sequence.
inline const std::string kNormalColours = "\x1B[37;40m";
/// The highlight's sequence.
inline const std::string kHighlightColours = "\x1B[93;40m";

/// The bytes of a file that starts with the UTF-8 byte order mark.
inline const std::string kMarked = "\xEF\xBB\xBFmarked\n";

/// How the scan shows one listed file.
struct Listed {
  std::string shown;  // the name as written
  bool marked;
};

/// The lines a scan writes for these files, in the order the directory lists them.
inline std::string ExpectedLines(const TempDir& dir, const std::map<std::string, Listed>& files) {
  std::string lines;
  for (const std::string& name : dir.ListingOrder()) {
    const auto file = files.find(name);
    if (file == files.end()) continue;
    lines += file->second.shown + ": " + (file->second.marked ? "" : "No ") + "BOM is present.\n";
  }
  return lines;
}

/// The summary as a scan writes it, after its empty line.
inline std::string ExpectedSummary(int processed, int marked, const std::string& share) {
  return "\nComplete " + std::to_string(processed) + " file(s) processed; " +
         std::to_string(marked) + " (" + share + " %) of them contained the BOM.\n";
}

}  // namespace bomscan::testing
