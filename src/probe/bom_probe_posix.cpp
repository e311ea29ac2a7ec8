// The probe of one file on POSIX: open, read of three bytes and close, each outcome tested.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <optional>

#include "probe/bom_probe.h"
#include "probe/linked_file.h"
#include "probe/open_in_place.h"
#include "support/exceptions.h"

namespace bomscan {
namespace {

// O_NOCTTY keeps a terminal from becoming ours.
constexpr int kNamedReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;

// In a scan, O_NONBLOCK keeps a FIFO or a device put in a file's place from holding the probe.
constexpr int kReadFlags = kNamedReadFlags | O_NONBLOCK;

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
ProbeOutcome CloseAfterRead(int fd, const unsigned char (&bytes)[3], ssize_t count,
                            int read_error) {
  // After EINTR the descriptor is already released on Linux; it is no failure of the file.
  const bool closed = close(fd) == 0 || errno == EINTR;
  if (count < 0) return {false, read_error, ProbeStep::kRead};
  if (!closed) return {false, errno, ProbeStep::kClose};
  return {IsUTF8BOM(bytes, count)};
}

ProbeOutcome ReadMarkAndClose(int fd) {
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
ProbeOutcome ReadListedAndClose(int fd) {
  unsigned char bytes[3];
  int error;
  ssize_t count = ReadStart(fd, bytes, true, error);
  if (count < 0 && !IsRegular(fd)) {
    close(fd);
    return {};
  }
  // A regular file that cannot be read at an offset, as a FUSE file system may make one.
  if (count < 0 && error == ESPIPE) count = ReadStart(fd, bytes, false, error);
  return CloseAfterRead(fd, bytes, count, error);
}

// ReadListedAndClose ahead of the scan, from the page cache alone: a file whose bytes would
// have to come from the disk, or whose file system cannot be asked not to wait (EOPNOTSUPP), or
// that cannot be read at an offset, is closed unread and left to the scan's own probe. A FIFO or
// a terminal fails with ESPIPE, and a directory with EOPNOTSUPP, before a byte is read.
std::optional<ProbeOutcome> ReadCachedAndClose(int fd) {
  unsigned char bytes[3];
  iovec into{bytes, sizeof bytes};
  ssize_t count;
  do {
    count = preadv2(fd, &into, 1, 0, RWF_NOWAIT);
  } while (count < 0 && errno == EINTR);
  const int error = errno;
  if (count >= 0) return CloseAfterRead(fd, bytes, count, 0);
  if (error != EAGAIN && !IsRegular(fd)) {
    close(fd);
    return ProbeOutcome{};
  }
  if (error == EAGAIN || error == EOPNOTSUPP || error == ESPIPE) {
    close(fd);
    return std::nullopt;
  }
  return CloseAfterRead(fd, bytes, count, error);
}

// Reads the start of a named file as `head -c 3` does: until three bytes are in or the file
// ends. A pipe, a FIFO or a terminal may give its bytes late and in pieces, and each read waits
// for them; a read of nothing is the end, and a failure is the file's, so the loop always ends.
ssize_t ReadNamedStart(int fd, unsigned char (&bytes)[3], int& error) {
  ssize_t total = 0;
  while (total < static_cast<ssize_t>(sizeof bytes)) {
    const ssize_t count = read(fd, bytes + total, sizeof bytes - static_cast<std::size_t>(total));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = errno;
      return -1;
    }
    if (count == 0) break;
    total += count;
  }
  error = 0;
  return total;
}

ProbeOutcome ProbeLinkedFile(const char* name) {
  int fd;
  try {
    fd = OpenLinkedRegularFile(name, kReadFlags);
  } catch (const EInOutError& failure) {
    return {false, failure.Code(), ProbeStep::kOpen};
  }
  return fd >= 0 ? ReadMarkAndClose(fd) : ProbeOutcome{};
}

// A read or a close fails only for what was opened as a file, and is its failure. An open fails
// so only for a socket or a device; the entry may be another thing by now.
bool NoLongerAFile(const ListedFile& file, ProbeStep step, int error) {
  if (step != ProbeStep::kOpen) return false;
  if (error == ENXIO || error == ENODEV) return true;
  struct stat status;
  return lstat(file.name, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode);
}

ProbeOutcome FailedOpen(const ListedFile& file, int error) {
  if (NoLongerAFile(file, ProbeStep::kOpen, error)) return {};
  return {false, error, ProbeStep::kOpen};
}

}  // namespace

// What the user named is opened as any reader opens it: a FIFO waits for its writer, and a
// pipe or a terminal for its bytes, since naming it asked for that wait; Ctrl-C ends it.
bool FileHasBOM(const char* name) {
  int fd;
  do {
    fd = open(name, kNamedReadFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EInOutError(errno);
  unsigned char bytes[3];
  int error;
  const ssize_t count = ReadNamedStart(fd, bytes, error);
  return FindingOf(CloseAfterRead(fd, bytes, count, error));
}

ProbeOutcome ProbeListedFile(const ListedFile& file) {
  if (!file.is_link) {
    const int fd = open(file.name, kReadFlags | O_NOFOLLOW);
    if (fd >= 0) return ReadListedAndClose(fd);
    // A link made in its place since the listing is followed as a listed link is.
    if (errno != ELOOP) return FailedOpen(file, errno);
  }
  return ProbeLinkedFile(file.name);
}

std::optional<ProbeOutcome> ProbeListedFileAhead(const ListedFile& file, AheadRead read) {
  assert(!file.is_link && "a listed link is probed in its turn");
  const int fd = OpenInPlace(file.name, kReadFlags);
  if (fd >= 0)
    return read == AheadRead::kCachedOnly ? ReadCachedAndClose(fd) : ReadListedAndClose(fd);
  // An EAGAIN is a name not cached, or a lease's break that this open began; a scan where a
  // lease is held has no probe ahead.
  if (errno == ELOOP || errno == EXDEV || errno == EAGAIN) return std::nullopt;
  return FailedOpen(file, errno);
}

bool ProbesAheadInPlace() { return OpensInPlace(); }

void ThrowUnlessNoLongerAFile(const ListedFile& file, ProbeStep step, int error) {
  if (!NoLongerAFile(file, step, error)) throw EInOutError(error);
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace bomscan
