// Starts the program under test on pipes or terminals, with the limits a test asks for.
#include "helpers/tool_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "helpers/io_uring_filter.h"

namespace bomscan::testing {
namespace {

// Starts a program in a child process under the limits of RunOptions, and collects its output,
// exit status and peak memory. The ToolProcess constructor prepares the command and the streams
// before fork, StartChild applies the options between fork and exec, and the parent keeps the far
// ends of the streams. ReadSome gathers output and Running collects the ended child once, with
// reaped_ guarding its process ID afterwards. The waits for output and for a normal end share one
// deadline, set at the start, and Finish kills what outlasts it. Further helpers choose the
// program and its emulator, probe strace and keep /proc/locks being read.
constexpr uid_t kUnprivilegedId = 65534;

long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reports errno, so it must directly follow the call it checks.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

struct Pipe {
  int read = -1;
  int write = -1;
};

// Close-on-exec keeps these ends out of other programs the tests start; a stray copy of a write
// end would keep the reader from seeing the end.
Pipe MakePipe() {
  int fds[2];
  Check(pipe2(fds, O_CLOEXEC) == 0, "pipe2");
  return {fds[0], fds[1]};
}

// A pseudo-terminal in raw mode, so that the bytes read are exactly the bytes written.
Pipe MakeTerminal() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  Check(master >= 0, "posix_openpt");
  Check(grantpt(master) == 0 && unlockpt(master) == 0, "grantpt");
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  Check(slave >= 0, "open pty");
  termios mode;
  Check(tcgetattr(slave, &mode) == 0, "tcgetattr");
  cfmakeraw(&mode);
  Check(tcsetattr(slave, TCSANOW, &mode) == 0, "tcsetattr");
  // The test's side comes first as read, the program's side second as write, which suits output.
  // For input the constructor swaps them.
  return {master, slave};
}

// Makes io_uring_setup fail with ENOSYS for this process and what it runs.
// Narrows this process to the first count processors it may use.
bool KeepProcessors(int count) {
  cpu_set_t processors;
  if (sched_getaffinity(0, sizeof processors, &processors) != 0) return false;
  cpu_set_t kept;
  CPU_ZERO(&kept);
  // Where processors 2, 3 and 6 are allowed and count is 2, this keeps 2 and 3. A count above the
  // number allowed keeps them all.
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&kept) < count; ++cpu) {
    if (CPU_ISSET(cpu, &processors)) CPU_SET(cpu, &kept);
  }
  return sched_setaffinity(0, sizeof kept, &kept) == 0;
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  // Marks the descriptor as closed, so that a second call cannot close an unrelated file that was
  // given the same number.
  fd = -1;
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Only async-signal-safe calls from here on: the child of fork.
[[noreturn]] void StartChild(const RunOptions& options, char* const* argv, char* const* envp,
                             int input, int output, int error) {
  // The sources must lie above 2, or one dup2 would overwrite the source of the next. The copies
  // lack close-on-exec and so survive execve.
  if (dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(error, 2) < 0) _exit(126);
  // Drops what the tests had open, which also leaves the numbers from 3 up free for the count of
  // free descriptors below.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  if (options.close_output) close(1);
  if (options.close_input) close(0);
  // A session of its own: no controlling terminal, whatever the tests run under.
  if (setsid() < 0) _exit(126);
  if (options.unprivileged && geteuid() == 0) {
    // The user changes last: once root is given up, the groups can no longer be set.
    if (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 ||
        setuid(kUnprivilegedId) != 0) {
      _exit(126);
    }
  }
  // Entered after the change of user, so an unprivileged run needs search permission on the
  // folder.
  if (chdir(options.directory.c_str()) != 0) _exit(126);
  if (options.process_limit) {
    const rlim_t limit = static_cast<rlim_t>(*options.process_limit);
    const rlimit limits{limit, limit};
    if (setrlimit(RLIMIT_NPROC, &limits) != 0) _exit(126);
  }
  if (options.open_file_limit) {
    const rlim_t limit = static_cast<rlim_t>(*options.open_file_limit);
    const rlimit limits{limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &limits) != 0) _exit(126);
    if (options.free_descriptors) {
      // With a limit of 64 and 10 to stay free, descriptors 3 to 53 are taken and 54 to 63 remain.
      // The copies stay open across execve.
      for (long fd = 3; fd < *options.open_file_limit - *options.free_descriptors; ++fd) {
        if (dup2(0, static_cast<int>(fd)) < 0) _exit(126);
      }
    }
  }
  if (options.deny_io_uring && !RefuseIoUring()) _exit(126);
  if (options.processors && !KeepProcessors(*options.processors)) _exit(126);
  // The flag belongs to the open file, not to the descriptor. The test's own end of a pipe or
  // terminal is a separate open file and stays blocking.
  if ((options.nonblocking_input && !SetNonBlocking(0)) ||
      (options.nonblocking_output && !SetNonBlocking(1))) {
    _exit(126);
  }
  // Signals as a shell leaves them to a program in the foreground, whatever the tests run under.
  struct sigaction by_default = {};
  // execve resets caught signals but keeps ignored ones ignored, and keeps the signal mask, so
  // both are reset by hand.
  by_default.sa_handler = SIG_DFL;
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
    if (sigaction(signal, &by_default, nullptr) != 0) _exit(126);
  }
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) _exit(126);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  // Has to follow the loop above, which would set SIGPIPE back to its default. An ignored signal
  // stays ignored across execve.
  if (options.ignore_sigpipe && sigaction(SIGPIPE, &ignore, nullptr) != 0) _exit(126);
  if (options.ignore_sigchld && sigaction(SIGCHLD, &ignore, nullptr) != 0) _exit(126);
  execve(argv[0], argv, envp);
  // Reached only when execve fails. A test sees 127 for this and 126 for a failed step of the
  // setup, both as exit_status.
  _exit(127);
}

// The pointers borrow from strings, which must outlive them unchanged. The arrays are built before
// fork because the child must not allocate memory.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The value of an environment variable of the test run; empty when it is not set.
std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

int UsableProcessors() {
  cpu_set_t processors;
  if (sched_getaffinity(0, sizeof processors, &processors) != 0) return 1;
  return CPU_COUNT(&processors);
}

const std::string& ProgramUnderTest() {
  // Read once, at the first call; later changes of the variable have no effect. An empty value
  // counts as not set.
  static const std::string program = [] {
    const std::string named = Setting("BOMSCAN_TEST_PROGRAM");
    return named.empty() ? std::string(BOMSCAN_BINARY) : named;
  }();
  return program;
}

const std::vector<std::string>& EmulatorFor(const std::string& binary) {
  static const std::optional<std::vector<std::string>> named =
      []() -> std::optional<std::vector<std::string>> {
    // Unset and empty differ: unset leaves the build's emulator in place, while an empty value
    // gives an empty command, so static programs run natively.
    if (std::getenv("BOMSCAN_TEST_EMULATOR") == nullptr) return std::nullopt;
    std::vector<std::string> words;
    std::istringstream setting(Setting("BOMSCAN_TEST_EMULATOR"));
    for (std::string word; setting >> word;) words.push_back(word);
    return words;
  }();
  if (!named) return kEmulator;
  // Each program's kind is read from its file once.
  static std::map<std::string, bool> static_programs;
  const auto known = static_programs.find(binary);
  const bool is_static =
      known != static_programs.end()
          ? known->second
          : static_programs.emplace(binary, IsStaticallyLinked(binary)).first->second;
  return is_static ? *named : kEmulator;
}

namespace {

// The unsigned integer of size bytes at offset in an ELF header, in the file's byte order.
std::uint64_t ElfField(const std::vector<unsigned char>& bytes, std::size_t offset,
                       std::size_t size) {
  std::uint64_t value = 0;
  // Byte 5 of an ELF file gives its byte order, 2 for big-endian. Callers must have checked that
  // the header is there.
  const bool big_endian = bytes[5] == 2;
  for (std::size_t i = 0; i < size; ++i) {
    // Takes the most significant byte first. For the little-endian bytes 34 12 it reads 12, then
    // 34, and gives 0x1234.
    const unsigned char byte = bytes.at(offset + (big_endian ? i : size - 1 - i));
    value = (value << 8) | byte;
  }
  return value;
}

}  // namespace

bool IsStaticallyLinked(const std::string& path) {
  // The program headers follow the ELF header at the start of the file.
  std::vector<unsigned char> bytes(64 * 1024);
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  // A file that cannot be opened yields no bytes and ends here too. 64 bytes is the size of the
  // larger, 64-bit ELF header, so the fixed offsets below are in range.
  if (bytes.size() < 64 || bytes[0] != 0x7F || bytes[1] != 'E') return false;
  // Byte 4 is the class, 2 for 64-bit. The class decides where the header keeps the offset, entry
  // size and number of the program headers.
  const bool wide = bytes[4] == 2;
  const std::uint64_t table = ElfField(bytes, wide ? 0x20 : 0x1C, wide ? 8 : 4);
  const std::uint64_t entry_size = ElfField(bytes, wide ? 0x36 : 0x2A, 2);
  const std::uint64_t entries = ElfField(bytes, wide ? 0x38 : 0x2C, 2);
  // Only the start of the file was read. A table of 13 entries of 56 bytes at offset 64 ends at
  // 792 and fits; one that reaches past the bytes read gives false.
  if (table + entries * entry_size > bytes.size()) return false;
  constexpr std::uint64_t kInterpreter = 3;  // PT_INTERP
  for (std::uint64_t i = 0; i < entries; ++i) {
    // The type is the first four bytes of a program header in both classes.
    if (ElfField(bytes, table + i * entry_size, 4) == kInterpreter) return false;
  }
  return true;
}

ToolProcess::ToolProcess(const RunOptions& options) {
  // The order is prefix, emulator, program, arguments, so a tracer runs the emulator, which runs
  // the program.
  std::vector<std::string> arguments = options.command_prefix;
  const std::vector<std::string>& emulator = EmulatorFor(options.binary);
  arguments.insert(arguments.end(), emulator.begin(), emulator.end());
  arguments.push_back(options.binary);
  arguments.insert(arguments.end(), options.args.begin(), options.args.end());
  std::vector<std::string> environment = options.environment;
  const std::vector<char*> argv = Pointers(arguments);
  const std::vector<char*> envp = Pointers(environment);

  Pipe input = options.input_pipe ? MakePipe() : Pipe{open("/dev/null", O_RDONLY | O_CLOEXEC), -1};
  if (options.input_terminal) {
    const Pipe terminal = MakeTerminal();
    CloseIfOpen(input.read);
    input = {terminal.write, terminal.read};  // the program reads the far side
  }
  Pipe output = options.terminal ? MakeTerminal() : MakePipe();
  if (!options.output_path.empty()) {
    CloseIfOpen(output.write);
    // Neither created nor truncated, so the file must exist. With the pipe's write end closed, the
    // test reads an immediate end and result_.output stays empty.
    output.write = open(options.output_path.c_str(), O_WRONLY | O_CLOEXEC);
  }
  Pipe error = MakePipe();
  Check(input.read >= 0 && output.write >= 0, "open standard streams");

  // Counted from before fork, so the start of the program uses up part of the timeout.
  deadline_ms_ = NowMs() + options.timeout_seconds * 1000LL;
  pid_ = fork();
  Check(pid_ >= 0, "fork");
  if (pid_ == 0)
    StartChild(options, argv.data(), envp.data(), input.read, output.write, error.write);

  // The parent must let go of the program's ends: while it held a write end itself, reading would
  // never reach the end of the output.
  close(input.read);
  close(output.write);
  close(error.write);
  input_fd_ = input.write;
  output_fd_ = output.read;
  error_fd_ = error.read;
}

ToolProcess::~ToolProcess() {
  // Once the child is collected its number may belong to another process, so it is neither killed
  // nor awaited again.
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseIfOpen(input_fd_);
  CloseIfOpen(output_fd_);
  CloseIfOpen(error_fd_);
}

int ToolProcess::RemainingMs() const {
  const long long remaining = deadline_ms_ - NowMs();
  // Never negative, since poll takes a negative timeout as no limit.
  return remaining > 0 ? static_cast<int>(remaining) : 0;
}

// Reads what is available on standard output and error; false when both have ended.
bool ToolProcess::ReadSome(int timeout_ms) {
  // poll skips negative descriptors, so a stream that has ended is passed over. Watching both
  // together keeps the program from blocking on a full pipe that nobody reads.
  pollfd fds[2] = {{output_fd_, POLLIN, 0}, {error_fd_, POLLIN, 0}};
  if (output_fd_ < 0 && error_fd_ < 0) return false;
  // A timeout or an interrupting signal also gives true; callers check the deadline themselves.
  if (poll(fds, 2, timeout_ms) <= 0) return true;
  std::string* targets[2] = {&result_.output, &result_.error};
  int* sources[2] = {&output_fd_, &error_fd_};
  for (int i = 0; i < 2; ++i) {
    // Any event leads to a read, including a hang-up without data, because the read is what
    // reveals the end.
    if (fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t count = read(*sources[i], buffer, sizeof buffer);
    if (count > 0) {
      targets[i]->append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      // A pseudo-terminal reports EIO once its other side is closed: that is its end.
      CloseIfOpen(*sources[i]);
    }
  }
  return true;
}

bool ToolProcess::ReadUntil(std::string_view marker) {
  // Searches everything read so far, so a marker that arrived earlier is found at once. Text on
  // standard error is stored but does not count.
  while (result_.output.find(marker) == std::string::npos) {
    if (RemainingMs() == 0 || !ReadSome(RemainingMs())) return false;
  }
  return true;
}

bool ToolProcess::Running() {
  if (reaped_) return false;
  int status;
  rusage usage;
  // wait4 rather than waitpid, as it also delivers the resource usage that holds the peak memory.
  const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
  if (done == 0) return true;
  reaped_ = true;
  result_.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result_.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  return false;
}

bool ToolProcess::WaitForEnd() {
  // Reading comes first, so that a full pipe cannot keep the program from ending. A program may
  // close its streams and still run, hence the second wait, which checks every 5 ms.
  while (RemainingMs() > 0 && ReadSome(RemainingMs())) {
  }
  while (Running() && RemainingMs() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return !Running();
}

void ToolProcess::Signal(int signal) {
  // Until Running collects it, an ended child keeps its process ID, so the signal cannot reach a
  // stranger.
  if (!reaped_) kill(pid_, signal);
}

void ToolProcess::CloseOutput() { CloseIfOpen(output_fd_); }

void ToolProcess::WriteInput(std::string_view bytes) {
  // All bytes must go in a single write; a shorter one throws. Needs input_pipe or input_terminal,
  // as input_fd_ is -1 otherwise.
  Check(write(input_fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
        "write input");
}

RunResult ToolProcess::Finish() {
  // A program that reads to the end of its input would otherwise wait until the timeout.
  CloseIfOpen(input_fd_);
  if (!WaitForEnd()) {
    result_.timed_out = true;
    // The loop below collects the killed child, so the result then carries SIGKILL as signal and
    // -1 as exit_status.
    kill(pid_, SIGKILL);
    while (Running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return result_;
}

RunResult RunTool(const RunOptions& options) { return ToolProcess(options).Finish(); }

std::string Tracer() {
  static const std::string tracer = [] {
    const std::string path = "/usr/bin/strace";
    if (access(path.c_str(), X_OK) != 0) return std::string();
    // Some sandboxes forbid ptrace: then strace starts but cannot trace. The tool checks itself.
    RunOptions options;
    options.args = {ProgramUnderTest()};
    options.command_prefix = {path, "-f", "-qq", "-o", "/dev/null"};
    // strace passes on the status of the program it ran, so 0 shows that both the tracing and the
    // program worked. The answer is kept for later calls.
    return RunTool(options).exit_status == 0 ? path : std::string();
  }();
  return tracer;
}

WarmLockTable::WarmLockTable() {
  const auto read_once = [] {
    char bytes[4096];
    const int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Reads to the end, and each round opens the file anew, so the whole table is produced again.
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
    close(fd);
  };
  read_once();  // the first, slow read is over before any run starts
  reader_ = std::thread([this, read_once] {
    // Relaxed order is enough: the flag announces no other data, and join does the synchronizing.
    while (!stop_.load(std::memory_order_relaxed)) {
      read_once();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

WarmLockTable::~WarmLockTable() {
  stop_ = true;
  // The thread uses stop_, so it has to end before the members go; destroying a thread not yet
  // joined would also terminate the tests.
  reader_.join();
}

}  // namespace bomscan::testing
