// The process and its system on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <limits>

#include "engine/host.h"

namespace bomscan {

bool StandardStreamsOpen() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) return false;
  }
  return true;
}

bool OrphansComeBack() {
  int subreaper = 0;
  return getpid() == 1 || (prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0);
}

// A handler and its flags end at exec; only an ignored SIGCHLD is inherited.
void KeepChildrenToAwait() {
  struct sigaction now;
  if (sigaction(SIGCHLD, nullptr, &now) != 0 || now.sa_handler != SIG_IGN) return;
  struct sigaction by_default = {};
  by_default.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &by_default, nullptr);
}

// A container's seccomp profile may refuse it; the thread then shares the process's table.
void UseOwnDescriptorTable() { unshare(CLONE_FILES); }

// The limit less the descriptors that /proc lists, its own listing's among them.
unsigned SpareDescriptors() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  DIR* descriptors = opendir("/proc/self/fd");
  if (descriptors == nullptr) return 0;
  rlim_t open = 0;
  while (const dirent* entry = readdir(descriptors)) {
    if (entry->d_name[0] != '.') ++open;
  }
  closedir(descriptors);
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<unsigned>::max();
  const rlim_t spare = limit.rlim_cur > open ? limit.rlim_cur - open : 0;
  return static_cast<unsigned>(std::min<rlim_t>(spare, std::numeric_limits<unsigned>::max()));
}

void RaiseDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

unsigned UsableProcessors() {
  cpu_set_t processors;
  if (sched_getaffinity(0, sizeof processors, &processors) != 0) return 1;
  const int count = CPU_COUNT(&processors);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

// The fourth field of /proc/loadavg counts the tasks runnable at this moment, the caller
// included: unlike the load averages, which take a minute to follow a change, it sees the
// other programs that keep processors busy now.
unsigned IdleProcessors() {
  const unsigned usable = UsableProcessors();
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return usable;
  char text[128];
  const ssize_t size = read(fd, text, sizeof text - 1);
  close(fd);
  if (size <= 0) return usable;
  text[size] = '\0';
  double averages[3];
  unsigned running = 0;
  if (std::sscanf(text, "%lf %lf %lf %u/", &averages[0], &averages[1], &averages[2], &running) !=
          4 ||
      running == 0) {
    return usable;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const long others = static_cast<long>(running) - 1;
  const long idle = online - others;
  return static_cast<unsigned>(std::clamp<long>(idle, 1, usable));
}

}  // namespace bomscan
