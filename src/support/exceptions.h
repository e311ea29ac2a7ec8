// The failure family: every failure the tool reports has a kind name and a message.
#pragma once

#include <exception>
#include <string>

namespace bomscan {

/// The root of the tool's failure family: every failure has a kind name and a message.
class Exception : public std::exception {
 public:
  /// A failure with the given message text.
  explicit Exception(std::string message) : message_(std::move(message)) {}

  /// The failure's kind: the name of its class.
  virtual const char* KindName() const { return "Exception"; }

  /// The failure's message text.
  const std::string& Message() const { return message_; }

  /// The message text, for code that only knows std::exception.
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

/// A failed open, read or close of a file, with the operating system's error code.
class EInOutError : public Exception {
 public:
  /// The failure for an operating-system error code; the message follows from the code.
  explicit EInOutError(int code);

  const char* KindName() const override { return "EInOutError"; }

  /// The operating system's error code.
  int Code() const { return code_; }

 private:
  int code_;
};

/// The message that an EInOutError with this operating-system error code carries.
std::string InOutErrorMessage(int code);

/// The general message for codes without one of their own: "I/O error n".
std::string GeneralInOutErrorMessage(int code);

}  // namespace bomscan
