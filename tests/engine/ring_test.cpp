// The ring, driven in a process of the test's own. Its type test of what it opened: what the
// test refuses, a FIFO or a terminal in a file's place, is handed over to the one-by-one probe
// with no byte taken from it and its slot freed; on ext4, xfs, btrfs and tmpfs the type test takes
// no worker of the kernel; where its proof at the ring's start fails, the type test is made in a
// round of its own, in a worker, with the same answers. And the ring takes no more files than it
// holds.
#include "engine/ring.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/rings.h"
#include "helpers/contracts.h"
#include "helpers/emulator.h"
#include "helpers/temp_dir.h"

namespace bomscan::testing {
namespace {

const std::string kMarkedBytes = "\xef\xbb\xbfx";

// The kernel's workers (io-wq threads, named iou-wrk-*) of this process now.
int RingWorkers() {
  int workers = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* task = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind("iou-wrk", 0) == 0) ++workers;
  }
  closedir(tasks);
  return workers;
}

// The files that the slots of this process's ring hold, as its fdinfo lists them; -1 without one.
int FilesInRingSlots() {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int files = -1;
  while (const dirent* fd = readdir(fds)) {
    char target[64];
    const std::string link = std::string("/proc/self/fd/") + fd->d_name;
    const ssize_t size = readlink(link.c_str(), target, sizeof target);
    if (size <= 0 ||
        std::string(target, static_cast<std::size_t>(size)) != "anon_inode:[io_uring]") {
      continue;
    }
    std::ifstream info(std::string("/proc/self/fdinfo/") + fd->d_name);
    bool in_files = false;
    files = 0;
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("UserFiles:", 0) == 0) {
        in_files = true;
      } else if (in_files && line.find(": ") != std::string::npos && line[0] == ' ') {
        ++files;
      } else if (in_files) {
        in_files = false;
      }
    }
  }
  closedir(fds);
  return files;
}

// Files of each kind in a folder, and a FIFO and a terminal in files' places, the FIFO holding
// the mark and a byte that nobody has read.
class Folder {
 public:
  explicit Folder(const std::string& base) : dir_(base) {
    dir_.WriteFile("marked", kMarkedBytes);
    dir_.WriteFile("plain", "plain");
    dir_.MakeFifo("fifo");
    fifo_ = open(dir_.Path("fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo_ >= 0) static_cast<void>(write(fifo_, kMarkedBytes.data(), kMarkedBytes.size()));
    // An unused virtual console, whose read the kernel would park until someone types.
    has_terminal_ = mknod(dir_.Path("tty").c_str(), S_IFCHR | 0600, makedev(4, 62)) == 0;
    const int terminal = open(dir_.Path("tty").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    char byte;
    has_terminal_ =
        has_terminal_ && terminal >= 0 && read(terminal, &byte, 1) < 0 && errno == EAGAIN;
    if (terminal >= 0) close(terminal);
  }
  ~Folder() {
    if (fifo_ >= 0) close(fifo_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::string& path() const { return dir_.path(); }
  bool has_terminal() const { return has_terminal_; }

  // The bytes still in the FIFO, read now.
  std::string Left() const {
    char bytes[64];
    return "fifo " + std::to_string(read(fifo_, bytes, sizeof bytes));
  }

 private:
  TempDir dir_;
  int fifo_ = -1;
  bool has_terminal_ = false;
};

char Letter(ProbeResult result) {
  switch (result) {
    case ProbeResult::kNoMark:
      return 'n';
    case ProbeResult::kMark:
      return 'm';
    case ProbeResult::kFailed:
      return 'f';
    case ProbeResult::kHandedOver:
      return 'h';
    case ProbeResult::kTimedOut:
      return 't';
    case ProbeResult::kBroken:
      return 'b';
  }
  return '?';
}

// Probes the folder's entries in a ring in this process, more of them than the ring has slots,
// the window kept full; then says what they answered (a letter each, for one round of the names),
// how many slots still hold a file, how many workers the kernel has, and what the FIFO and the
// terminal still hold.
std::string ProbeFolder(const Folder& folder, const std::vector<std::string>& names) {
  const int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (chdir(folder.path().c_str()) != 0) return "no folder";
  std::string report;
  {
    const std::unique_ptr<BatchProbe> probe = OpenLocalRings(1, 0, LookAtFileSystem(".").reads);
    if (probe == nullptr) {
      report = "no ring";
    } else {
      const std::size_t count = 3 * probe->Capacity();
      std::string answers;
      std::size_t queued = 0;
      for (std::size_t taken = 0; taken < count; ++taken) {
        for (; queued < count && queued - taken < probe->Capacity(); ++queued) {
          probe->Queue(names[queued % names.size()].c_str());
        }
        const char letter = Letter(probe->TakeOldest(Deadline::Never()).result);
        if (taken < names.size()) answers += letter;
        // A hand-over is always sound: a cached walk fails with EAGAIN where a mount or unmount
        // elsewhere in the system makes it retry, as other tests' do when the suite runs in
        // parallel.
        if (letter != answers[taken % names.size()] && letter != 'h') answers += "!";
      }
      report = answers + "; slots " + std::to_string(FilesInRingSlots()) + "; workers " +
               std::to_string(RingWorkers()) + "; " + folder.Left();
    }
  }
  if (fchdir(back) != 0) report += "; no way back";
  close(back);
  return report;
}

// Runs what in a child of its own, whose io-wq workers are its own, and returns what it wrote.
std::string InChild(const std::function<std::string()>& what) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    const std::string report = what();
    static_cast<void>(write(pipe_fds[1], report.data(), report.size()));
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string report;
  char bytes[512];
  for (ssize_t count; (count = read(pipe_fds[0], bytes, sizeof bytes)) > 0;) {
    report.append(bytes, static_cast<std::size_t>(count));
  }
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  return report;
}

// True for the file systems whose type test is made in the submitting thread, as the ring's
// factory knows them.
bool TypeTestsInOneRound(const std::string& path) {
  return TypeTestFor(LookAtFileSystem(path.c_str()).reads) != TypeTest::kOwnRound;
}

class RingTypeTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (*kEmulatorName) GTEST_SKIP() << kEmulatorName << " has no io_uring";
    if (OpenLocalRings(1, 0, FileReads::kUnknown) == nullptr)
      GTEST_SKIP() << "no io_uring in this build or kernel";
    if (access(GetParam(), W_OK) != 0) GTEST_SKIP() << GetParam() << " cannot be written here";
  }
};

TEST_P(RingTypeTest, WhatItRefusesIsHandedOverWithNoByteTakenAndItsSlotFreed) {
  const Folder folder(GetParam());
  if (!folder.has_terminal())
    GTEST_SKIP() << "making a virtual console's device node needs root and a kernel with them";
  const std::string workers = TypeTestsInOneRound(folder.path()) ? "workers 0" : "workers ";
  const std::string report = InChild([&] {
    return ProbeFolder(folder, {"marked", "fifo", "tty", "plain"});
  });
  EXPECT_EQ(report.substr(0, report.find("; workers")), "mhhn; slots 0");
  EXPECT_NE(report.find("; " + workers), std::string::npos) << report;
  EXPECT_EQ(report.substr(report.find("; fifo")), "; fifo 4");
}

// On a kernel where neither a terminal nor a FIFO is refused by the type test of one round, as
// when a regular file is bound over /dev/ptmx, whose refusal the ring's start proves, the type
// test goes to a worker in a round of its own, and the answers stay the same. Binding needs root.
TEST_P(RingTypeTest, WhereTheProofAtStartFailsTheTypeTestTakesARoundOfItsOwn) {
  const Folder folder(GetParam());
  if (!folder.has_terminal())
    GTEST_SKIP() << "making a virtual console's device node needs root and a kernel with them";
  if (!TypeTestsInOneRound(folder.path())) GTEST_SKIP() << "no type test of one round here";
  const std::string report = InChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount((folder.path() + "/plain").c_str(), "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0) {
      return std::string("no namespace");
    }
    return ProbeFolder(folder, {"marked", "fifo", "tty", "plain"});
  });
  if (report == "no namespace") GTEST_SKIP() << "binding a file over /dev/ptmx needs root";
  EXPECT_EQ(report.substr(0, report.find("; workers")), "mhhn; slots 0");
  EXPECT_EQ(report.find("; workers 0"), std::string::npos) << report;
  EXPECT_EQ(report.substr(report.find("; fifo")), "; fifo 4");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RingTypeTest, ::testing::Values("/tmp", "/dev/shm"),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "Tmp" : "DevShm");
                         });

// The ring takes no more files than it holds: past that, a build with asserts stops its caller,
// and a release build breaks the ring, so that the scan goes on one file at a time.
TEST(RingTest, ARingQueuedPastItsCapacityStopsItsCallerOrBreaks) {
  const std::string name = "never-listed";
  const auto overfill = [&name] {
    const std::unique_ptr<BatchProbe> probe = OpenLocalRings(1, 0, FileReads::kUnknown);
    if (probe == nullptr) return ProbeResult::kNoMark;
    for (std::size_t i = 0; i <= probe->Capacity(); ++i) probe->Queue(name.c_str());
    return probe->TakeOldest(Deadline::Never()).result;
  };
  if (OpenLocalRings(1, 0, FileReads::kUnknown) == nullptr)
    GTEST_SKIP() << "no io_uring in this build or kernel";
  if (AssertsOn()) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(overfill(), "more files queued than Capacity");
  } else {
    EXPECT_EQ(overfill(), ProbeResult::kBroken);
  }
}

}  // namespace
}  // namespace bomscan::testing
