// The console the tool writes to: text, colours, the wait for Enter.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "support/deadline.h"

namespace bomscan {

/// A console colour: foreground in bits 0-3, background in 4-7 (1 blue, 2 green, 4 red, 8 bright).
using TextAttribute = std::uint8_t;

/// Blue on light grey: the title line and "Complete".
inline constexpr TextAttribute TitleAttribute = 0x71;
/// Light grey on black: all other text.
inline constexpr TextAttribute NormalAttribute = 0x07;
/// Bright yellow on black: "BOM is present." in a directory scan.
inline constexpr TextAttribute HighlightAttribute = 0x0E;

/// Thrown once output could not be written: nothing more of the run can reach its reader.
class OutputFailed : public std::runtime_error {
 public:
  OutputFailed() : std::runtime_error("standard output could not be written") {}
};

/// The tool's standard output and input.
class Console {
 public:
  virtual ~Console() = default;

  /// Writes text, made safe for the console, with nothing added.
  virtual void Write(std::string_view text) = 0;

  /// Writes text, made safe for the console, followed by the platform's line break.
  virtual void WriteLine(std::string_view text) = 0;

  /// Colours the text written from now on; has no effect when output is not a console.
  virtual void SetTextAttribute(TextAttribute attribute) = 0;

  /// Sends out all pending output, then reads one line of input and discards it.
  virtual void ReadLine() = 0;

  /// Sends out all pending output; throws OutputFailed once any output could not be written.
  virtual void Flush() = 0;

  /// True when the output is a screen, which Flush must bring up to date before each probe.
  virtual bool IsInteractive() const { return false; }

  /// When a screen must next be brought up to date; never when nobody watches.
  virtual Deadline ScreenDue() const { return Deadline::Never(); }
};

/// The console on the process's standard output and standard input.
std::unique_ptr<Console> OpenStandardConsole();

}  // namespace bomscan
