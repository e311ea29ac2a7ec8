// Runs a program with io_uring refused, as the default seccomp profiles of Docker, containerd and
// Kubernetes refuse it: io_uring_setup, io_uring_enter and io_uring_register fail with EPERM. The
// filter holds for the program's children too.
//
//   bomscan_no_io_uring PROGRAM [ARG...]
//
// Exits with 127 when the program cannot be started, and 126 when the filter cannot be set.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "helpers/io_uring_filter.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  if (!bomscan::testing::RefuseIoUring()) {
    fprintf(stderr, "%s: no seccomp filter can be set here: %s\n", argv[0], strerror(errno));
    return 126;
  }
  execvp(argv[1], argv + 1);
  fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], strerror(errno));
  return 127;
}
