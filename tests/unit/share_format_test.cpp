// Unit tests of the share's format, with both decimal separators.
#include "checker/share_format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace bomscan {
namespace {

constexpr std::int64_t kLargest = INT64_MAX;

struct ShareCase {
  std::int64_t marked;
  std::int64_t processed;
  const char* with_point;
};

void PrintTo(const ShareCase& c, std::ostream* out) { *out << c.marked << " of " << c.processed; }

class ShareFormatTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ShareFormatTest, WritesThreeSignificantDigits) {
  const ShareCase& share = GetParam();
  EXPECT_EQ(FormatShare({share.processed, share.marked}, "."), share.with_point);
}

TEST_P(ShareFormatTest, UsesTheGivenDecimalSeparator) {
  const ShareCase& share = GetParam();
  std::string with_comma = share.with_point;
  for (char& c : with_comma) {
    if (c == '.') c = ',';
  }
  EXPECT_EQ(FormatShare({share.processed, share.marked}, ","), with_comma);
}

INSTANTIATE_TEST_SUITE_P(
    Shares, ShareFormatTest,
    ::testing::Values(
        // The documented examples.
        ShareCase{1, 3, "33.3"}, ShareCase{2, 3, "66.7"}, ShareCase{1, 8, "12.5"},
        ShareCase{1, 32, "3.13"}, ShareCase{247, 2000, "12.4"}, ShareCase{1, 2000, "0.05"},
        ShareCase{9995, 10000, "100"}, ShareCase{3, 3, "100"}, ShareCase{0, 4, "0"},
        ShareCase{2, 5, "40"}, ShareCase{1, 2, "50"}, ShareCase{1, 20000000, "5E-006"},
        // Nothing processed: no share to speak of.
        ShareCase{0, 0, "0"},
        // A tie on the fourth digit rounds up; the digits after it are never looked at.
        ShareCase{5, 16, "31.3"}, ShareCase{3, 64, "4.69"}, ShareCase{1, 128, "0.781"},
        ShareCase{1, 256, "0.391"}, ShareCase{1, 64, "1.56"},
        // A decimal tie that binary cannot hold exactly still rounds up.
        ShareCase{9995, 1000000, "1"}, ShareCase{3, 8000, "0.0375"},
        // Whole numbers and zeros around the separator.
        ShareCase{1, 100, "1"}, ShareCase{1, 1000, "0.1"}, ShareCase{7, 8, "87.5"},
        ShareCase{1, 7, "14.3"}, ShareCase{999, 1000, "99.9"}, ShareCase{9999, 10000, "100"},
        // The edge between plain and scientific notation.
        ShareCase{1, 1000000, "0.0001"}, ShareCase{1, 10000000, "1E-005"},
        ShareCase{1, 3000000, "3.33E-005"}, ShareCase{1, 1500000, "6.67E-005"},
        ShareCase{1, 999999, "0.0001"}, ShareCase{99, 1000000000, "9.9E-006"},
        // Counts past the range of 32-bit arithmetic.
        ShareCase{std::int64_t{1} << 40, std::int64_t{1} << 40, "100"},
        ShareCase{1, std::int64_t{1} << 40, "9.09E-011"}, ShareCase{30000000, 90000000, "33.3"},
        ShareCase{1, 1000000000000, "1E-010"},
        // Where FilesWithBOM × 100 needs more than 64 bits, up to the largest counts.
        ShareCase{kLargest, kLargest, "100"},
        ShareCase{std::int64_t{1} << 62, std::int64_t{1} << 62, "100"},
        ShareCase{kLargest - 1, kLargest, "100"}, ShareCase{std::int64_t{1} << 62, kLargest, "50"},
        ShareCase{kLargest / 3, kLargest, "33.3"}, ShareCase{1, kLargest, "1.08E-017"},
        ShareCase{200000000000000000, 600000000000000000, "33.3"},
        ShareCase{1, 3000000000000000000, "3.33E-017"}));

}  // namespace
}  // namespace bomscan
