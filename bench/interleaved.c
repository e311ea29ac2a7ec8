// Runs programs in turn, round after round, and prints the median time of each in seconds, one
// line per program, so that a change in the machine's load or state weighs on all of them alike.
//
//   interleaved ROUNDS PAUSE_MS 'PROGRAM [ARG...]' ...
//
// Each program runs with no shell, its input, output and errors on /dev/null, and two rounds
// that are not counted come first. PAUSE_MS is waited before each run: at 0 the runs follow one
// another closely, as in a loop; at 200 each starts as a user's single run does, after the
// kernel's caches of recent work have gone idle.
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMostPrograms = 16, kMostWords = 32, kUncountedRounds = 2 };

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static int Ascending(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

// Splits a command at its blanks into words, in place.
static void Split(char* command, char** words) {
  int count = 0;
  for (char* word = strtok(command, " "); word != NULL && count < kMostWords - 1;
       word = strtok(NULL, " ")) {
    words[count++] = word;
  }
  words[count] = NULL;
}

int main(int argc, char** argv) {
  if (argc < 4 || argc - 3 > kMostPrograms) {
    fprintf(stderr, "usage: interleaved ROUNDS PAUSE_MS 'PROGRAM [ARG...]' ...\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);
  const long pause_ms = atol(argv[2]);
  const int programs = argc - 3;
  if (rounds < 1 || pause_ms < 0) return 2;
  static char* words[kMostPrograms][kMostWords];
  double* times[kMostPrograms];
  for (int p = 0; p < programs; ++p) {
    Split(argv[3 + p], words[p]);
    times[p] = calloc((size_t)rounds, sizeof(double));
    if (words[p][0] == NULL || times[p] == NULL) return 2;
  }
  posix_spawn_file_actions_t streams;
  posix_spawn_file_actions_init(&streams);
  posix_spawn_file_actions_addopen(&streams, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&streams, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&streams, 2, "/dev/null", O_WRONLY, 0);
  const struct timespec pause = {pause_ms / 1000, (pause_ms % 1000) * 1000000};
  for (int round = -kUncountedRounds; round < rounds; ++round) {
    for (int p = 0; p < programs; ++p) {
      if (pause_ms > 0) nanosleep(&pause, NULL);
      const double start = Now();
      pid_t child;
      if (posix_spawnp(&child, words[p][0], &streams, NULL, words[p], environ) != 0) {
        fprintf(stderr, "interleaved: cannot run %s\n", words[p][0]);
        return 1;
      }
      int status = 0;
      if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        fprintf(stderr, "interleaved: %s failed\n", words[p][0]);
        return 1;
      }
      if (round >= 0) times[p][round] = Now() - start;
    }
  }
  for (int p = 0; p < programs; ++p) {
    qsort(times[p], (size_t)rounds, sizeof(double), Ascending);
    printf("%.9f\n", times[p][rounds / 2]);
  }
  return 0;
}
