// Starts the program under test on pipes or terminals, with the limits a test asks for.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "helpers/emulator.h"

namespace bomscan::testing {

/// The program under test: the build's own, or the one that BOMSCAN_TEST_PROGRAM names, such as
/// a program from a package.
const std::string& ProgramUnderTest();

/// The command that runs binary here: the build's emulator, or, for a static program, the
/// blank-separated words of BOMSCAN_TEST_EMULATOR where that is set, which need not give the
/// emulator a sysroot. Empty: the program runs natively.
const std::vector<std::string>& EmulatorFor(const std::string& binary);

/// How many processors the tests may use.
int UsableProcessors();

/// True when the ELF program at path names no loader: its C library is linked in.
bool IsStaticallyLinked(const std::string& path);

/// How to start the program under test.
struct RunOptions {
  /// The arguments after the program's name.
  std::vector<std::string> args;
  /// The working directory.
  std::string directory = ".";
  /// The whole environment; the C locale unless a test says otherwise.
  std::vector<std::string> environment = {"LC_ALL=C"};
  /// The program to run.
  std::string binary = ProgramUnderTest();
  /// A command that runs the program, such as a tracer; its first word is an absolute path.
  std::vector<std::string> command_prefix;
  /// Standard output on a pseudo-terminal in raw mode, instead of a pipe.
  bool terminal = false;
  /// When set, standard output is this file opened for writing, instead of a pipe.
  std::string output_path;
  /// Standard output closed, instead of a pipe.
  bool close_output = false;
  /// Standard input closed, instead of an input at its end.
  bool close_input = false;
  /// Standard input is a pipe that the test writes to, instead of an input at its end.
  bool input_pipe = false;
  /// Standard input is a pseudo-terminal in raw mode that the test writes to.
  bool input_terminal = false;
  /// Standard output left non-blocking, as another program sharing it may leave it.
  bool nonblocking_output = false;
  /// Standard input left non-blocking.
  bool nonblocking_input = false;
  /// SIGPIPE ignored, as some supervisors and wrappers leave it.
  bool ignore_sigpipe = false;
  /// SIGCHLD ignored, as a parent that never awaits its children may leave it across exec.
  bool ignore_sigchld = false;
  /// When set, the open-file limit of the run.
  std::optional<long> open_file_limit;
  /// With open_file_limit, how many descriptors below it are left free: the rest are taken.
  std::optional<long> free_descriptors;
  /// When set, the limit of processes and threads of the run's user: set after the drop to user
  /// 65534, it holds there, where root is above it.
  std::optional<long> process_limit;
  /// When set, the run may use only this many processors, the first of those the tests may use.
  std::optional<int> processors;
  /// io_uring refused to the program, as a seccomp filter of a container refuses it.
  bool deny_io_uring = false;
  /// Run as the user and group 65534 when the tests run as root.
  bool unprivileged = false;
  /// How long the run may take before it is killed and counted as hung.
  int timeout_seconds = 20;
};

/// How a run ended.
struct RunResult {
  std::string output;
  std::string error;
  int exit_status = -1;  // -1 when it did not exit normally
  int signal = 0;
  bool timed_out = false;
  long max_rss_kib = 0;  // the peak resident set of the program and what it waited for
};

/// A running instance of the program under test.
class ToolProcess {
 public:
  /// Starts the program.
  explicit ToolProcess(const RunOptions& options);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  /// Reads output until it contains marker; false at the end of output or the timeout.
  bool ReadUntil(std::string_view marker);

  /// What the program has written to standard output so far.
  const std::string& Output() const { return result_.output; }

  /// True while the program has not ended.
  bool Running();

  /// The program's process ID, which is also its session's.
  pid_t pid() const { return pid_; }

  /// Reads output until the program ends, leaving its input open; false at the timeout.
  bool WaitForEnd();

  /// Sends the program a signal.
  void Signal(int signal);

  /// Closes the reading end of standard output, as a reader that stops early does.
  void CloseOutput();

  /// Writes to the program's standard input pipe.
  void WriteInput(std::string_view bytes);

  /// Closes standard input and waits for the end, killing the program past the timeout.
  RunResult Finish();

 private:
  bool ReadSome(int timeout_ms);
  int RemainingMs() const;

  pid_t pid_ = -1;
  int output_fd_ = -1;
  int error_fd_ = -1;
  int input_fd_ = -1;
  long long deadline_ms_ = 0;
  RunResult result_;
  bool reaped_ = false;
};

/// Runs the program to its end.
RunResult RunTool(const RunOptions& options);

/// The path of strace when it is installed and may trace programs here; empty otherwise.
std::string Tracer();

/// Keeps the kernel's lock table warm for the life of the object: a thread reads /proc/locks
/// every millisecond or so. The first read after a pause waits a grace period of the kernel's,
/// which the run's look at leases would wait too, while its scan goes on one by one; with the
/// table warm, the engine takes over a large folder after its first few hundred files.
class WarmLockTable {
 public:
  WarmLockTable();
  ~WarmLockTable();
  WarmLockTable(const WarmLockTable&) = delete;
  WarmLockTable& operator=(const WarmLockTable&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace bomscan::testing
