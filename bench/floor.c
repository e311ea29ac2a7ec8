/* The floor: the least a program can do for bomscan's job one file at a time. It lists "." with
 * readdir, skips directories, and for each file makes one openat, one read of 3 bytes and one
 * close, appending its line to a large buffer written with write(2) when full; then the same
 * summary line. The share is printed with %.3g, which matches bomscan on the benchmark's files. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static char out[1 << 16];
static size_t used;

static void flush_out(void) {
  size_t done = 0;
  while (done < used) {
    ssize_t n = write(1, out + done, used - done);
    if (n <= 0) _exit(1);
    done += (size_t)n;
  }
  used = 0;
}

static void append(const char* text, size_t length) {
  if (used + length > sizeof out) flush_out();
  memcpy(out + used, text, length);
  used += length;
}

int main(void) {
  static const char title[] = "bomscan - UTF-8 byte order mark check\n\n\n";
  static const char yes[] = ": BOM is present.\n";
  static const char no[] = ": No BOM is present.\n";
  append(title, sizeof title - 1);
  DIR* dir = opendir(".");
  long processed = 0, marked = 0;
  if (dir != NULL) {
    const int dir_fd = dirfd(dir);
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
      if (entry->d_type == DT_DIR) continue;
      const int fd = openat(dir_fd, entry->d_name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      unsigned char bytes[3];
      const ssize_t count = fd >= 0 ? read(fd, bytes, 3) : -1;
      if (fd >= 0) close(fd);
      const int bom = count == 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
      append(entry->d_name, strlen(entry->d_name));
      if (bom)
        append(yes, sizeof yes - 1);
      else
        append(no, sizeof no - 1);
      ++processed;
      marked += bom;
    }
    closedir(dir);
  }
  char summary[160];
  const int length = snprintf(summary, sizeof summary,
                              "\nComplete %ld file(s) processed; %ld (%.3g %%) of them contained "
                              "the BOM.\n",
                              processed, marked, processed ? 100.0 * marked / processed : 0.0);
  append(summary, (size_t)length);
  flush_out();
  return 0;
}
