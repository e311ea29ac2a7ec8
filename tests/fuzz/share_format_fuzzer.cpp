// Feeds the share format every pair 0 <= marked <= processed < 2^63 and checks the text against
// its grammar and its value against the exact share.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checker/share_format.h"

namespace {

// Turns the fuzzer's bytes into a separator and two counts, formats them with FormatShare, and
// aborts when the text breaks the grammar or strays from the exact percentage. The entry point
// reads the input in order, ParseShare splits off an exponent and has CheckDigits judge the
// mantissa, and the value it returns is compared with the share. A failed check ends in Fail,
// whose abort the fuzzer reports as a crash, so no error is passed back.
constexpr std::uint64_t kLargestCount = INT64_MAX;

void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "share format: %s: \"%s\"\n", what, text.c_str());
  std::abort();
}

// Reads up to eight bytes, highest first, and moves data and size past them so that the next call
// reads on. Short input gives a small count: bytes 01 02 give 258, and no bytes give 0.
std::uint64_t ReadCount(const std::uint8_t*& data, std::size_t& size) {
  std::uint64_t value = 0;
  const std::size_t taken = size < 8 ? size : 8;
  for (std::size_t i = 0; i < taken; ++i) value = (value << 8) | data[i];
  data += taken;
  size -= taken;
  return value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks the digits and separator of a mantissa: "d", "d.ddd" with no trailing zero after the
// separator. Returns the number of significant digits.
int CheckDigits(const std::string& text, const std::string& digits, const std::string& separator,
                bool leading_zero_allowed) {
  const std::size_t at = digits.find(separator);
  const std::string whole = digits.substr(0, at);
  const std::string fraction = at == std::string::npos ? "" : digits.substr(at + separator.size());
  if (whole.empty()) Fail("no digit before the separator", text);
  // A second separator stays in the fraction and fails here.
  for (char c : whole + fraction) {
    if (!IsDigit(c)) Fail("a character that is not a digit", text);
  }
  if (at != std::string::npos && fraction.empty()) Fail("a separator without digits", text);
  if (!fraction.empty() && fraction.back() == '0') Fail("a trailing zero", text);
  if (whole.size() > 1 && whole[0] == '0') Fail("a leading zero", text);
  if (!leading_zero_allowed && whole == "0") Fail("a zero mantissa", text);
  const std::string all = whole + fraction;
  const std::size_t first = all.find_first_not_of('0');
  const std::size_t last = all.find_last_not_of('0');
  if (first == std::string::npos) return 0;
  // Counts from the first nonzero digit to the last, zeros between them included: 0.0123 and 10.5
  // have three, 100 has one.
  return static_cast<int>(last - first + 1);
}

// Parses the text and checks its grammar; returns its value.
long double ParseShare(const std::string& text, const std::string& separator) {
  // "1.23E-005" splits into "1.23" and "005". Any other form of exponent stays in the mantissa and
  // fails as a character that is not a digit.
  const std::size_t exponent_at = text.find("E-");
  std::string mantissa = text.substr(0, exponent_at);
  int significant;
  long double scale = 1;
  if (exponent_at == std::string::npos) {
    significant = CheckDigits(text, mantissa, separator, true);
  } else {
    significant = CheckDigits(text, mantissa, separator, false);
    const std::string exponent = text.substr(exponent_at + 2);
    if (exponent.size() < 3) Fail("an exponent of fewer than three digits", text);
    for (char c : exponent) {
      if (!IsDigit(c)) Fail("an exponent that is not a number", text);
    }
    // Without a separator the mantissa must be a single character; with one, the separator must
    // come second, so "12.3E-005" fails.
    if (mantissa.find(separator) == std::string::npos ? mantissa.size() != 1
                                                      : mantissa.find(separator) != 1) {
      Fail("a scientific mantissa without exactly one whole digit", text);
    }
    const int power = std::atoi(exponent.c_str());
    if (power < 5) Fail("scientific notation for a share that plain notation holds", text);
    scale = std::pow(10.0L, -power);
  }
  if (significant > 3) Fail("more than three significant digits", text);
  const std::size_t at = mantissa.find(separator);
  // strtold reads a point in the C locale and would stop at a comma, dropping the fraction.
  if (at != std::string::npos) mantissa.replace(at, separator.size(), ".");
  return std::strtold(mantissa.c_str(), nullptr) * scale;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string separator = (data[0] & 1) ? "," : ".";
  ++data;
  --size;
  const std::uint64_t processed = ReadCount(data, size) & kLargestCount;
  // The remainder keeps marked within 0 to processed: with processed 3, a count of 7 becomes 3.
  // The mask above leaves room for the + 1.
  const std::uint64_t marked = processed == 0 ? 0 : ReadCount(data, size) % (processed + 1);
  const std::string text = bomscan::FormatShare(
      {static_cast<std::int64_t>(processed), static_cast<std::int64_t>(marked)}, separator);
  const long double value = ParseShare(text, separator);
  if (marked == processed && processed != 0 && text != "100") Fail("all marked but not 100", text);
  if (marked == 0 && text != "0") Fail("none marked but not 0", text);
  // Must come before the division, as processed may be 0 here.
  if (marked == 0) return 0;
  // Three significant digits, rounded: the value is within half a unit of the third digit.
  const long double exact = 100.0L * marked / processed;
  // Rounding costs most, relative to the value, near 1.00: 0.005, or 0.5 percent. The bound adds a
  // little for floating-point error. For 1 of 3, 33.3 is 0.033 off and 0.167 is allowed.
  if (std::fabs(value - exact) > exact * 0.00501L) Fail("a value too far from the share", text);
  return 0;
}
