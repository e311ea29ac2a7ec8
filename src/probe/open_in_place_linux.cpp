// Opens in place on Linux: openat2 with RESOLVE_NO_XDEV, which fails with EXDEV where the name
// is a mount point, such as a server's file bound over a listed one (Linux 5.6), and with
// RESOLVE_CACHED, which fails with EAGAIN where the lookup would have to read the disk (5.12).
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "probe/open_in_place.h"

namespace bomscan {

int OpenInPlace(const char* name, int flags) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW);
  how.resolve = RESOLVE_NO_XDEV | RESOLVE_CACHED;
  return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, name, &how, sizeof how));
}

// An older kernel has no openat2 or no RESOLVE_CACHED, and an older seccomp profile refuses
// openat2. The folder the run stands in is always cached.
bool OpensInPlace() {
  const int fd = OpenInPlace(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace bomscan
