/* The parallel floor: what threads can do for bomscan's job when the order of the lines does not
 * matter. It lists "." with readdir, then 32 threads, or as many as its argument asks for
 * (`floor_threads 2`), take the files in turn, each with one openat, one read of 3 bytes and one
 * close, and count the marked ones; it writes only the summary. On a cold disk this is what the
 * kernel and the disk allow when many opens wait side by side. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kDefaultThreads = 32, kMostThreads = 1024 };

static char** names;
static size_t count;
static atomic_size_t next;
static atomic_long marked;

static void* probe_files(void* unused) {
  (void)unused;
  for (size_t i; (i = atomic_fetch_add(&next, 1)) < count;) {
    const int fd = open(names[i], O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    unsigned char bytes[3];
    if (read(fd, bytes, 3) == 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
      atomic_fetch_add(&marked, 1);
    }
    close(fd);
  }
  return NULL;
}

int main(int argc, char** argv) {
  const int threads_wanted = argc > 1 ? atoi(argv[1]) : kDefaultThreads;
  if (threads_wanted < 1 || threads_wanted > kMostThreads) {
    fprintf(stderr, "usage: floor_threads [THREADS, 1 to %d; 32 if not given]\n", kMostThreads);
    return 2;
  }
  DIR* dir = opendir(".");
  if (dir == NULL) return 1;
  size_t capacity = 1024;
  names = malloc(capacity * sizeof *names);
  for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
    if (entry->d_type != DT_REG) continue;
    if (count == capacity) names = realloc(names, (capacity *= 2) * sizeof *names);
    names[count++] = strdup(entry->d_name);
  }
  pthread_t threads[kMostThreads];
  for (int i = 0; i < threads_wanted; ++i) pthread_create(&threads[i], NULL, probe_files, NULL);
  for (int i = 0; i < threads_wanted; ++i) pthread_join(threads[i], NULL);
  closedir(dir);
  printf("Complete %zu file(s) processed; %ld of them contained the BOM.\n", count,
         atomic_load(&marked));
  return 0;
}
