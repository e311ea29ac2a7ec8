#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/bom_probe.h"
#include "support/exceptions.h"

namespace bomscan {

bool FileHasBOM(const char* name) {
  // O_NONBLOCK keeps a FIFO or a device from holding the probe; O_NOCTTY keeps a terminal from
  // becoming ours.
  const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw EInOutError(errno);

  unsigned char bytes[3];
  ssize_t count;
  do {
    count = read(fd, bytes, sizeof bytes);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    const int code = errno;
    close(fd);
    throw EInOutError(code);
  }

  // After EINTR the descriptor is already released on Linux; it is no failure of the file.
  if (close(fd) != 0 && errno != EINTR) throw EInOutError(errno);
  return IsUTF8BOM(bytes, count);
}

}  // namespace bomscan
