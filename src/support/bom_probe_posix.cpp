// The probe of one file on POSIX: open, read of three bytes and close, each outcome tested.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/bom_probe.h"
#include "support/exceptions.h"
#include "support/linked_file.h"

namespace bomscan {
namespace {

// O_NONBLOCK keeps a FIFO or a device from holding the probe; O_NOCTTY keeps a terminal from
// becoming ours.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Reads the first bytes of the open file, at offset 0 when at_start, else from where it stands;
// the count, or -1 with the failure's code in error.
ssize_t ReadStart(int fd, unsigned char (&bytes)[3], bool at_start, int& error) {
  ssize_t count;
  do {
    count = at_start ? pread(fd, bytes, sizeof bytes, 0) : read(fd, bytes, sizeof bytes);
  } while (count < 0 && errno == EINTR);
  error = errno;
  return count;
}

// Closes the file once its start is read; a failure of either is the file's failure.
bool CloseAfterRead(int fd, const unsigned char (&bytes)[3], ssize_t count, int read_error) {
  // After EINTR the descriptor is already released on Linux; it is no failure of the file.
  const bool closed = close(fd) == 0 || errno == EINTR;
  if (count < 0) throw EInOutError(read_error);
  if (!closed) throw EInOutError(errno);
  return IsUTF8BOM(bytes, count);
}

bool ReadMarkAndClose(int fd) {
  unsigned char bytes[3];
  int error;
  const ssize_t count = ReadStart(fd, bytes, false, error);
  return CloseAfterRead(fd, bytes, count, error);
}

bool IsRegular(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// A listed entry, opened without following links, is read at offset 0: a FIFO or a terminal put
// in its place cannot be read so, and fails with ESPIPE without giving up any of its bytes. Only
// a failure needs the entry's type, so a file costs no more than its open, read and close.
bool ReadListedAndClose(int fd) {
  unsigned char bytes[3];
  int error;
  ssize_t count = ReadStart(fd, bytes, true, error);
  if (count < 0 && !IsRegular(fd)) {
    close(fd);
    return false;
  }
  // A regular file that cannot be read at an offset, as a FUSE file system may make one.
  if (count < 0 && error == ESPIPE) count = ReadStart(fd, bytes, false, error);
  return CloseAfterRead(fd, bytes, count, error);
}

bool OpenAndRead(const char* name, int flags) {
  const int fd = open(name, kReadFlags | flags);
  if (fd < 0) throw EInOutError(errno);
  return ReadMarkAndClose(fd);
}

bool LinkedFileHasBOM(const char* name) {
  const int fd = OpenLinkedRegularFile(name, kReadFlags);
  return fd >= 0 && ReadMarkAndClose(fd);
}

}  // namespace

bool FileHasBOM(const char* name) { return OpenAndRead(name, 0); }

bool ListedFileHasBOM(const ListedFile& file) {
  if (!file.is_link) {
    const int fd = open(file.name, kReadFlags | O_NOFOLLOW);
    if (fd >= 0) return ReadListedAndClose(fd);
    // A link made in its place since the listing is followed as a listed link is.
    if (errno != ELOOP) return ListedFileFailed(file, ProbeStep::kOpen, errno);
  }
  return LinkedFileHasBOM(file.name);
}

bool ListedFileFailed(const ListedFile& file, ProbeStep step, int error) {
  // A read or a close fails only for what was opened as a file, and is its failure.
  if (step != ProbeStep::kOpen) throw EInOutError(error);
  // An open fails so only for a socket or a device; the entry may be another thing by now.
  if (error == ENXIO || error == ENODEV) return false;
  struct stat status;
  if (lstat(file.name, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
    return false;
  }
  throw EInOutError(error);
}

}  // namespace bomscan
