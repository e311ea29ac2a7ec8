// Runs a program with io_uring denied, as the default seccomp profiles of Docker, containerd and
// Kubernetes deny it: io_uring_setup, io_uring_enter and io_uring_register fail with EPERM. The
// filter holds for the program's children too.
//
//   bomscan_no_io_uring PROGRAM [ARG...]
//
// Exits with 127 when the program cannot be started, and 126 when the filter cannot be set.
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The three calls have these numbers on every architecture since Linux 5.1.
constexpr unsigned kSetup = 425;
constexpr unsigned kEnter = 426;
constexpr unsigned kRegister = 427;

bool DenyIoUring() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSetup, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kEnter, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kRegister, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // Without CAP_SYS_ADMIN a filter needs no_new_privs, which a set-user-ID program then loses.
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0) return true;
  return errno == EACCES && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  static_assert(SYS_io_uring_setup == kSetup && SYS_io_uring_enter == kEnter &&
                    SYS_io_uring_register == kRegister,
                "io_uring's calls have other numbers here");
  if (!DenyIoUring()) {
    fprintf(stderr, "%s: no seccomp filter can be set here: %s\n", argv[0], strerror(errno));
    return 126;
  }
  execvp(argv[1], argv + 1);
  fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], strerror(errno));
  return 127;
}
