// The share of marked files in extended precision, cut to three significant digits.
#include "checker/share_format.h"

#include <algorithm>

namespace bomscan {
namespace {

// mantissa × 2^exponent, the mantissa's top bit set.
struct Extended {
  std::uint64_t mantissa;
  int exponent;
};

// FilesWithBOM × 100 needs up to 70 bits: the product is kept in two halves.
struct Wide {
  std::uint64_t high;
  std::uint64_t low;
};

Wide TimesHundred(std::uint64_t value) {
  const std::uint64_t low = (value & 0xFFFFFFFF) * 100;
  const std::uint64_t high = (value >> 32) * 100;
  Wide product{high >> 32, high << 32};
  product.low += low;
  if (product.low < low) ++product.high;
  return product;
}

int BitAt(Wide value, int position) {
  if (position < 0) return 0;
  return static_cast<int>(position >= 64 ? (value.high >> (position - 64)) & 1
                                         : (value.low >> position) & 1);
}

// numerator / denominator, rounded to nearest (ties to even) to a 64-bit mantissa, by long
// division one bit at a time, exactly, so that every platform gives the same digits. Needs
// 0 < numerator and 0 < denominator < 2^63.
Extended DivideExtended(Wide numerator, std::uint64_t denominator) {
  std::uint64_t remainder = 0;
  std::uint64_t mantissa = 0;
  int taken = 0;  // significant bits of the quotient so far
  int exponent = 0;
  bool half = false;
  bool beyond_half = false;
  // Every bit of the numerator, then fraction bits until the mantissa and its rounding bit.
  for (int position = 127; position >= 0 || taken <= 64; --position) {
    remainder = (remainder << 1) | static_cast<std::uint64_t>(BitAt(numerator, position));
    const bool bit = remainder >= denominator;
    if (bit) remainder -= denominator;
    if (taken == 0 && !bit) continue;
    if (taken < 64) {
      mantissa = (mantissa << 1) | static_cast<std::uint64_t>(bit);
      exponent = position;
    } else if (taken == 64) {
      half = bit;
    } else {
      beyond_half = beyond_half || bit;
    }
    ++taken;
  }
  beyond_half = beyond_half || remainder != 0;
  if (half && (beyond_half || (mantissa & 1) != 0)) {
    if (++mantissa == 0) {
      mantissa = std::uint64_t{1} << 63;
      ++exponent;
    }
  }
  return {mantissa, exponent};
}

void MultiplyDigits(std::string& digits, int factor) {
  int carry = 0;
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
    const int product = (*digit - '0') * factor + carry;
    *digit = static_cast<char>('0' + product % 10);
    carry = product / 10;
  }
  while (carry > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
}

// The exact decimal digits of value, which is 0.digits × 10^exponent.
std::string ExactDigits(Extended value, int& exponent) {
  std::string digits = std::to_string(value.mantissa);
  // m × 2^-k is m × 5^k × 10^-k.
  for (int i = 0; i < -value.exponent; ++i) MultiplyDigits(digits, 5);
  for (int i = 0; i < value.exponent; ++i) MultiplyDigits(digits, 2);
  exponent = static_cast<int>(digits.size()) + std::min(value.exponent, 0);
  return digits;
}

// Adds one unit in the last place; a carry out of the first digit leaves the single digit 1.
void Increment(std::string& digits, int& exponent) {
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
    if (*digit != '9') {
      ++*digit;
      return;
    }
    *digit = '0';
  }
  digits = "1";
  ++exponent;
}

void RoundTiesToEven(std::string& digits, int& exponent, std::size_t keep) {
  if (digits.size() <= keep) return;
  const char next = digits[keep];
  const bool beyond_half = digits.find_first_not_of('0', keep + 1) != std::string::npos;
  const bool odd = (digits[keep - 1] - '0') % 2 == 1;
  const bool up = next > '5' || (next == '5' && (beyond_half || odd));
  digits.resize(keep);
  if (up) Increment(digits, exponent);
}

// Rounds half up on the first dropped digit alone.
void CutHalfUp(std::string& digits, int& exponent, std::size_t keep) {
  if (digits.size() <= keep) return;
  const bool up = digits[keep] >= '5';
  digits.resize(keep);
  if (up) Increment(digits, exponent);
}

std::string Plain(const std::string& digits, int exponent, std::string_view separator) {
  if (exponent <= 0) {
    return "0" + std::string(separator) + std::string(static_cast<std::size_t>(-exponent), '0') +
           digits;
  }
  const std::size_t whole = static_cast<std::size_t>(exponent);
  if (digits.size() <= whole) return digits + std::string(whole - digits.size(), '0');
  return digits.substr(0, whole) + std::string(separator) + digits.substr(whole);
}

std::string Scientific(const std::string& digits, int exponent, std::string_view separator) {
  std::string text = digits.substr(0, 1);
  if (digits.size() > 1) text += std::string(separator) + digits.substr(1);
  std::string power = std::to_string(1 - exponent);
  if (power.size() < 3) power.insert(0, 3 - power.size(), '0');
  return text + "E-" + power;
}

}  // namespace

std::string FormatShare(const FileCounts& counts, std::string_view decimal_separator) {
  if (counts.FilesWithBOM <= 0 || counts.FilesProcessed <= 0) return "0";
  const Extended quotient =
      DivideExtended(TimesHundred(static_cast<std::uint64_t>(counts.FilesWithBOM)),
                     static_cast<std::uint64_t>(counts.FilesProcessed));
  int exponent;
  std::string digits = ExactDigits(quotient, exponent);
  // Rounding twice is deliberate: to 18 digits first, so that 247 of 2000 (12.349999... in
  // binary) reads 12.4, as it always has.
  RoundTiesToEven(digits, exponent, 18);
  CutHalfUp(digits, exponent, 3);
  digits.erase(digits.find_last_not_of('0') + 1);
  if (exponent < -3) return Scientific(digits, exponent, decimal_separator);
  return Plain(digits, exponent, decimal_separator);
}

}  // namespace bomscan
