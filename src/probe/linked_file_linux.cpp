// Links resolved on Linux: O_PATH opens the link's target without reading it, and
// /proc/thread-self/fd opens that same target for reading. The thread's own folder, not the
// process's: a thread with a table of descriptors of its own finds its descriptor only there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "probe/linked_file.h"
#include "support/exceptions.h"

namespace bomscan {
namespace {

[[noreturn]] void CloseAndThrow(int fd, int code) {
  close(fd);
  throw EInOutError(code);
}

}  // namespace

int OpenLinkedRegularFile(const char* name, int flags) {
  const int path = open(name, O_PATH | O_CLOEXEC);
  if (path < 0) throw EInOutError(errno);
  struct stat status;
  if (fstat(path, &status) != 0) CloseAndThrow(path, errno);
  if (!S_ISREG(status.st_mode)) {
    close(path);
    return -1;
  }
  const std::string resolved = "/proc/thread-self/fd/" + std::to_string(path);
  const int fd = open(resolved.c_str(), flags);
  const int code = errno;
  close(path);
  if (fd >= 0) return fd;
  // Without /proc the target could only be opened by its name again, which is not safe: such a
  // link is not read.
  if (code == ENOENT && access("/proc/thread-self/fd", F_OK) != 0) return -1;
  throw EInOutError(code);
}

}  // namespace bomscan
