// Runs a program under ptrace and changes what it sees at chosen system calls, so that tests can
// show how the tool behaves on another kernel or when a file changes at the worst moment.
//
//   bomscan_syscall_hook [options] -- PROGRAM [ARG...]
//     --hide-linked-file     io_uring_setup reports no IORING_FEAT_LINKED_FILE, as before 5.18
//     --swap NAME FROM       rename FROM over NAME just before the first openat of NAME
//     --report FILE          write "io_uring_enter N" and "swapped N" to FILE at the end
//
// Exits with the program's status, or 77 where this kernel cannot report system calls.
#include <fcntl.h>
#include <linux/io_uring.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
  bool hide_linked_file = false;
  std::string swap_name;
  std::string swap_from;
  std::string report;
  std::vector<char*> program;
};

bool Parse(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string option = argv[i];
    if (option == "--hide-linked-file") {
      options.hide_linked_file = true;
    } else if (option == "--swap" && i + 2 < argc) {
      options.swap_name = argv[++i];
      options.swap_from = argv[++i];
    } else if (option == "--report" && i + 1 < argc) {
      options.report = argv[++i];
    } else {
      return false;
    }
  }
  for (++i; i < argc; ++i) options.program.push_back(argv[i]);
  options.program.push_back(nullptr);
  return options.program.size() > 1;
}

// The tracee's memory, through /proc, which a tracer may read and write. It is opened for each
// access, since the file names the memory of the program that ran when it was opened.
class TraceeMemory {
 public:
  explicit TraceeMemory(pid_t pid) : path_("/proc/" + std::to_string(pid) + "/mem") {}

  std::string ReadString(unsigned long long address) const {
    char bytes[4096] = {};
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    // A read may stop short at the end of a mapping; what was read ends the string anyway.
    const ssize_t count = pread(fd, bytes, sizeof bytes - 1, static_cast<off_t>(address));
    close(fd);
    return count > 0 ? std::string(bytes, strnlen(bytes, static_cast<std::size_t>(count))) : "";
  }

  void ClearBits(unsigned long long address, __u32 bits) const {
    const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    __u32 value;
    const off_t offset = static_cast<off_t>(address);
    if (fd < 0 || pread(fd, &value, sizeof value, offset) != sizeof value) {
      std::perror("syscall_hook: read from tracee");
    } else {
      value &= ~bits;
      if (pwrite(fd, &value, sizeof value, offset) != sizeof value) {
        std::perror("syscall_hook: write to tracee");
      }
    }
    if (fd >= 0) close(fd);
  }

 private:
  std::string path_;
};

struct Counts {
  long enters = 0;
  long swaps = 0;
};

void OnEntry(const Options& options, const TraceeMemory& memory, const __ptrace_syscall_info& info,
             Counts& counts) {
  if (info.entry.nr == SYS_io_uring_enter) ++counts.enters;
  if (info.entry.nr == SYS_openat && counts.swaps == 0 && !options.swap_name.empty() &&
      memory.ReadString(info.entry.args[1]) == options.swap_name) {
    if (rename(options.swap_from.c_str(), options.swap_name.c_str()) == 0) ++counts.swaps;
  }
}

void OnExit(const Options& options, const TraceeMemory& memory, unsigned long long nr,
            unsigned long long params, const __ptrace_syscall_info& info) {
  if (nr == SYS_io_uring_setup && options.hide_linked_file && info.exit.rval >= 0) {
    memory.ClearBits(params + offsetof(io_uring_params, features), IORING_FEAT_LINKED_FILE);
  }
}

int Trace(pid_t child, const Options& options, Counts& counts) {
  int status;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 1;
  ptrace(PTRACE_SETOPTIONS, child, 0,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  const TraceeMemory memory(child);
  unsigned long long nr = 0, second_arg = 0;
  int signal = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, child, 0, signal) != 0) return 1;
    signal = 0;
    if (waitpid(child, &status, 0) != child) return 1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    if (status >> 16 != 0) continue;  // the exec: an event, not a signal
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) {
      kill(child, SIGKILL);
      return 77;
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      nr = info.entry.nr;
      second_arg = info.entry.args[1];
      OnEntry(options, memory, info, counts);
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      OnExit(options, memory, nr, second_arg, info);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s [--hide-linked-file] [--swap NAME FROM] [--report FILE] -- "
                 "PROGRAM [ARG...]\n",
                 argv[0]);
    return 2;
  }
  const pid_t child = fork();
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, 0, 0);
    raise(SIGSTOP);
    execv(options.program[0], options.program.data());
    _exit(127);
  }
  Counts counts;
  const int status = Trace(child, options, counts);
  if (!options.report.empty()) {
    if (FILE* report = std::fopen(options.report.c_str(), "w")) {
      std::fprintf(report, "io_uring_enter %ld\nswapped %ld\n", counts.enters, counts.swaps);
      std::fclose(report);
    }
  }
  return status;
}
