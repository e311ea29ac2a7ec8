// Checks of the tool's output for bytes that could act on a terminal and lines not its own.
#include "helpers/output_checks.h"

#include <regex>

#include "helpers/expected_output.h"

namespace bomscan::testing {
namespace {

// Length of the well-formed UTF-8 character at position at and its code point, or 0.
std::size_t DecodeAt(const std::string& text, std::size_t at, char32_t& code) {
  // Bytes are read as unsigned, since a plain char may be negative for values from 0x80 up and
  // would then fail the range comparisons below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  // The lead byte alone fixes the length. 0x80 to 0xBF only continue a character, 0xC0 and 0xC1
  // could only start overlong forms, and 0xF5 and up would pass 0x10FFFF, so all of these give 0.
  std::size_t length = byte(0) < 0x80   ? 1
                       : byte(0) < 0xC2 ? 0
                       : byte(0) < 0xE0 ? 2
                       : byte(0) < 0xF0 ? 3
                       : byte(0) < 0xF5 ? 4
                                        : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The shifted mask keeps the payload bits of the lead byte, and each later byte adds six. For E2
  // 80 AE the length is 3 and the mask 0x0F: 0x2, then 0x80, then 0x202E, which IsHazard reports.
  code = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Indexed by length, this refuses overlong forms: E0 80 80 decodes to 0, below the 0x800 that
  // three bytes must reach. Surrogates are refused as well.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Covers the control characters except the line feed, DEL with the C1 controls, and the
// bidirectional controls that can reorder shown text. The escape character 0x1B is among them.
bool IsHazard(char32_t code) {
  return (code < 0x20 && code != '\n') || (code >= 0x7F && code <= 0x9F) ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string FindTerminalHazard(const std::string& output,
                               const std::vector<std::string>& allowed_sequences) {
  std::size_t at = 0;
  while (at < output.size()) {
    bool allowed = false;
    // Allowed sequences are tried before decoding, because IsHazard would report their escape
    // character. None may be empty: a match has to move the position forward.
    for (const std::string& sequence : allowed_sequences) {
      if (output.compare(at, sequence.size(), sequence) == 0) {
        at += sequence.size();
        allowed = true;
        break;
      }
    }
    if (allowed) continue;
    char32_t code = 0;
    const std::size_t length = DecodeAt(output, at, code);
    if (length == 0) return "invalid UTF-8 at byte " + std::to_string(at);
    if (IsHazard(code))
      return "code point " + std::to_string(code) + " at byte " + std::to_string(at);
    at += length;
  }
  return "";
}

std::vector<std::string> SplitLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    // Only a last line without a line feed gets here. "a\nb" gives two lines, "a\n" just one, and
    // empty output none.
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string FindForeignLine(const std::string& output) {
  static const std::regex kOwnLines[] = {
      std::regex(".+: (No )?BOM is present\\."),
      std::regex(".+: EInOutError: [A-Za-z0-9 ]+"),
      std::regex("Complete [0-9]+ file\\(s\\) processed; [0-9]+ \\([0-9.,E-]+ %\\) of them "
                 "contained the BOM\\."),
  };
  const std::vector<std::string> lines = SplitLines(output);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The title counts only as the first line and an empty line only after it. Whatever else is
    // there must match one of the patterns as a whole.
    if (i == 0 ? line == kTitle : line.empty()) continue;
    bool own = false;
    for (const std::regex& pattern : kOwnLines) own = own || std::regex_match(line, pattern);
    if (!own) return "line " + std::to_string(i + 1) + ": " + line;
  }
  return "";
}

}  // namespace bomscan::testing
