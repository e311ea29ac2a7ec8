// On a server's file system, or one stacked over it, the batched scan writes the one-by-one
// scan's bytes and ends with its status, about as soon, whatever the server answers to an open, a
// read or a close, and whoever the run's parent is; once it has ended, nothing of it holds the
// mount or the run's standard streams.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tuning.h"
#include "helpers/slow_mount.h"
#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {
namespace {

// Enough files that the listing goes past kBatchFrom, so that the scan decides on its engine.
constexpr int kManyFiles = static_cast<int>(kBatchFrom) + 300;

// True when a thread of the process works in path; a process whose first thread has ended
// while another still waits shows its folder only in that other's entry.
bool WorksIn(pid_t pid, const std::string& path) {
  const std::string tasks_path = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(tasks_path.c_str());
  if (tasks == nullptr) return false;
  bool found = false;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    char target[4096];
    const std::string link = tasks_path + "/" + task->d_name + "/cwd";
    const ssize_t size = readlink(link.c_str(), target, sizeof target);
    if (size > 0 && std::string(target, static_cast<std::size_t>(size)) == path) found = true;
  }
  closedir(tasks);
  return found;
}

// The processes that work in path.
std::vector<pid_t> ProcessesIn(const std::string& path) {
  std::vector<pid_t> found;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return found;
  while (const dirent* entry = readdir(processes)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid > 0 && WorksIn(pid, path)) found.push_back(pid);
  }
  closedir(processes);
  return found;
}

// The one-by-one run's output and status, which the batched run matched.
struct Matched {
  std::string output;
  int exit_status = -1;
};

// Runs the one-by-one program and then the batched one as options say, in the mount or in
// options.directory, and expects the same bytes and status, the batched run no more than a
// second the longer.
Matched ExpectAsOneByOne(SlowMount& mount, RunOptions options = {}) {
  options.binary = BOMSCAN_SEQUENTIAL_BINARY;
  const TimedRun one_by_one = RunIn(mount, options);
  EXPECT_FALSE(one_by_one.hung) << "the one-by-one run hung";
  options.binary = ProgramUnderTest();
  const TimedRun batched = RunIn(mount, options);
  EXPECT_FALSE(batched.hung) << "the batched run hung";
  EXPECT_EQ(batched.result.output, one_by_one.result.output);
  EXPECT_EQ(batched.result.exit_status, one_by_one.result.exit_status);
  EXPECT_LT(Ms(batched.took), Ms(one_by_one.took) + 1000);
  return {one_by_one.result.output, one_by_one.result.exit_status};
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A failure of a file's read or close is that file's, as the one-by-one probe meets it, whatever
// its code: a read's ENXIO or ENODEV is no socket's, its EISDIR no directory's, and a close
// flushes as close(2) does.
TEST(ServerAnswersTest, AFailingReadOrCloseEndsTheRunAsOneByOne) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  for (const auto& [form, message] :
       {std::pair("plain+read!ENXIO", "I/O error 6"),
        std::pair("plain+read!ENODEV", "I/O error 19"),
        std::pair("plain+read!EISDIR", "I/O error 21"), std::pair("plain+read!EIO", "I/O error 5"),
        std::pair("plain+flush!EIO", "I/O error 5"),
        std::pair("plain+flush!EACCES", "File access denied"),
        std::pair("plain+flush!EMFILE", "Too many open files")}) {
    SCOPED_TRACE(form);
    SlowMount mount(LongNamedFiles(kManyFiles, {{100, form}}));
    ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";
    const Matched matched = ExpectAsOneByOne(mount);
    EXPECT_TRUE(EndsWith(matched.output, LongName(100) + ": EInOutError: " + message + "\n"))
        << matched.output.substr(matched.output.size() > 200 ? matched.output.size() - 200 : 0);
    EXPECT_EQ(matched.exit_status, 1);
  }
}

// A character device that can be read at an offset, which the one-by-one probe reads like a
// file: a virtual console's screen, listed by the server as a regular file and beginning with
// the mark. Writing the screen and mounting with devices need root and a virtual console.
TEST(ServerAnswersTest, ADeviceReadAtAnOffsetAnswersAsOneByOne) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  const int console = open("/dev/tty40", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (console < 0) GTEST_SKIP() << "needs root and virtual console 40 (/dev/tty40)";
  // In UTF-8, the characters whose glyphs the console's font keeps at EF, BB and BF.
  const std::string screen = "\x1b%G\x1b[H\x1b[2J\u2229\u2557\u2510x";
  const bool written =
      write(console, screen.data(), screen.size()) == static_cast<ssize_t>(screen.size());
  close(console);
  std::ifstream contents("/dev/vcs40", std::ios::binary);
  char start[3] = {};
  contents.read(start, 3);
  if (!written || std::string(start, 3) != "\xef\xbb\xbf") {
    GTEST_SKIP() << "virtual console 40's screen does not begin with the mark here";
  }
  SlowMount mount(LongNamedFiles(kManyFiles, {{100, "device:7:40"}}));
  ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";
  const Matched matched = ExpectAsOneByOne(mount);
  EXPECT_NE(matched.output.find(LongName(100) + ": BOM is present.\n"), std::string::npos);
  EXPECT_EQ(matched.exit_status, 0);
}

// kManyFiles files of a server, one that fails and, behind it, one that never answers: the run ends
// on the failure.
std::vector<std::string> FailureBeforeAFileThatNeverAnswers() {
  return LongNamedFiles(kManyFiles, {{300, "plain!EACCES"}, {305, "plain@never"}});
}

// An open or a read that fails on the first try and not on the next ends the run on that file,
// as it ends the one-by-one run, whatever its code: no second try hides it. Each run has a mount
// of its own, whose daemon has not failed yet.
TEST(ServerAnswersTest, AFailureThatDoesNotRepeatEndsTheRunAsOneByOne) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  const char* const forms[] = {
      "plain!EXDEV/once",       "plain!ECANCELED/once",   "plain!ENFILE/once",
      "plain+read!EISDIR/once", "plain+read!EAGAIN/once", "plain+read!ECANCELED/once",
  };
  MountFlags direct;
  direct.direct_io = true;
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    const std::vector<std::string> files = LongNamedFiles(kManyFiles, {{300, form}});
    SlowMount first(files, "", direct);
    ASSERT_TRUE(first.Mounted()) << "the FUSE file system did not mount";
    const TimedRun one_by_one = RunIn(first, BOMSCAN_SEQUENTIAL_BINARY, 20);
    ASSERT_FALSE(one_by_one.hung);
    ASSERT_EQ(one_by_one.result.exit_status, 1);
    SlowMount second(files, "", direct);
    ASSERT_TRUE(second.Mounted()) << "the FUSE file system did not mount";
    const TimedRun batched = RunIn(second, ProgramUnderTest().c_str(), 20);
    EXPECT_FALSE(batched.hung);
    EXPECT_EQ(batched.result.output, one_by_one.result.output);
    EXPECT_EQ(batched.result.exit_status, 1);
  }
}

// An overlay whose lower layer is a server's opens each file on the server, in the thread that
// opens it. Mounting needs root.
TEST(ServerAnswersTest, AnOverlayOverAServerHoldsNoScan) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  MountFlags cached;
  cached.cached = true;
  SlowMount mount(LongNamedFiles(kManyFiles, {{300, "plain!EACCES"}, {400, "plain@never"}}), "",
                  cached);
  ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";
  TempDir empty, merged;
  const std::string options = "lowerdir=" + mount.path() + ":" + empty.path();
  if (::mount("overlay", merged.path().c_str(), "overlay", MS_RDONLY, options.c_str()) != 0) {
    GTEST_SKIP() << "mounting an overlay needs root and a kernel with overlayfs";
  }
  RunOptions in_overlay;
  in_overlay.directory = merged.path();
  in_overlay.binary = BOMSCAN_SEQUENTIAL_BINARY;
  const TimedRun one_by_one = RunIn(mount, in_overlay);
  ASSERT_FALSE(one_by_one.hung) << "the one-by-one run hung";
  // Names whose lookup the kernel holds are opened in the thread that submits them.
  for (int i = 0; i < kManyFiles; ++i) {
    struct stat status;
    stat((merged.path() + "/" + LongName(i)).c_str(), &status);
  }
  in_overlay.binary = ProgramUnderTest();
  const TimedRun batched = RunIn(mount, in_overlay);
  umount2(merged.path().c_str(), MNT_DETACH);
  EXPECT_FALSE(batched.hung) << "the batched run hung";
  EXPECT_EQ(batched.result.output, one_by_one.result.output);
  EXPECT_EQ(batched.result.exit_status, 1);
  EXPECT_LT(Ms(batched.took), Ms(one_by_one.took) + 1000);
  EXPECT_NE(one_by_one.result.output.find(LongName(300) + ": EInOutError: File access denied\n"),
            std::string::npos);
}

// How an overlay's layer folder, named by its options, stops naming the server's mount that the
// overlay opens its files on.
struct HiddenLayer {
  const char* name;
  // Mounts the overlay at merged over the mount and empty, and then hides the mount's folder.
  std::function<bool(const SlowMount&, const TempDir&, const TempDir&, const TempDir&)> make;
  // Undoes what make did beside the overlay, so that the mount can be taken down.
  std::function<void(const SlowMount&, const TempDir&)> undo;
  // Only fusectl still shows the server's mount; without it the tool cannot promise the case.
  bool seen_only_by_fusectl = false;
};

bool MountOverlay(const std::string& merged, const std::string& lower, const std::string& empty) {
  const std::string options = "lowerdir=" + lower + ":" + empty;
  return ::mount("overlay", merged.c_str(), "overlay", MS_RDONLY, options.c_str()) == 0;
}

std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string BaseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

const HiddenLayer kHiddenLayers[] = {
    {"another mount covers it",
     [](const SlowMount& fuse, const TempDir& merged, const TempDir& empty, const TempDir&) {
       return MountOverlay(merged.path(), fuse.path(), empty.path()) &&
              ::mount("cover", fuse.path().c_str(), "tmpfs", 0, nullptr) == 0;
     },
     [](const SlowMount& fuse, const TempDir&) { umount2(fuse.path().c_str(), MNT_DETACH); }},
    {"it is named relative to the folder it was mounted from",
     [](const SlowMount& fuse, const TempDir& merged, const TempDir& empty, const TempDir&) {
       const int previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
       const bool made = chdir(ParentOf(fuse.path()).c_str()) == 0 &&
                         MountOverlay(merged.path(), BaseOf(fuse.path()), empty.path());
       return fchdir(previous) == 0 && close(previous) == 0 && made;
     },
     [](const SlowMount&, const TempDir&) {}},
    {"it is named through a link that now leads elsewhere",
     [](const SlowMount& fuse, const TempDir& merged, const TempDir& empty, const TempDir& spare) {
       const std::string link = spare.Path("link");
       return symlink(fuse.path().c_str(), link.c_str()) == 0 &&
              MountOverlay(merged.path(), link, empty.path()) && unlink(link.c_str()) == 0 &&
              mkdir(link.c_str(), 0755) == 0;
     },
     [](const SlowMount&, const TempDir&) {}},
    {"it is named by an odd spelling of a covered folder",
     [](const SlowMount& fuse, const TempDir& merged, const TempDir& empty, const TempDir&) {
       const std::string odd = ParentOf(fuse.path()) + "/./" + BaseOf(fuse.path());
       return MountOverlay(merged.path(), odd, empty.path()) &&
              ::mount("cover", fuse.path().c_str(), "tmpfs", 0, nullptr) == 0;
     },
     [](const SlowMount& fuse, const TempDir&) { umount2(fuse.path().c_str(), MNT_DETACH); }},
    {"the server's mount was detached since",
     [](const SlowMount& fuse, const TempDir& merged, const TempDir& empty, const TempDir&) {
       return MountOverlay(merged.path(), fuse.path(), empty.path()) &&
              umount2(fuse.path().c_str(), MNT_DETACH) == 0;
     },
     [](const SlowMount&, const TempDir&) {}, true},
    {"the server's mount was moved since",
     [](const SlowMount& fuse, const TempDir& merged, const TempDir& empty, const TempDir& spare) {
       return MountOverlay(merged.path(), fuse.path(), empty.path()) &&
              ::mount(fuse.path().c_str(), spare.path().c_str(), nullptr, MS_MOVE, nullptr) == 0;
     },
     [](const SlowMount& fuse, const TempDir& spare) {
       ::mount(spare.path().c_str(), fuse.path().c_str(), nullptr, MS_MOVE, nullptr);
     }},
};

// An overlay over a server's layer whose folder no longer names the server's mount: the overlay
// still opens its files on the server. The run ends as one by one, opens nothing past the file
// it ends on, and leaves no process behind in the overlay.
TEST(ServerAnswersTest, AnOverlayOverAServerWhoseLayerIsHiddenHoldsNoScan) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  for (const HiddenLayer& hidden : kHiddenLayers) {
    SCOPED_TRACE(hidden.name);
    if (hidden.seen_only_by_fusectl && !FuseConnectionsVisible()) continue;
    TempDir logs;
    const std::string log = logs.Path("asked");
    SlowMount mount(FailureBeforeAFileThatNeverAnswers(), log);
    ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";
    TempDir empty, merged, spare;
    if (!hidden.make(mount, merged, empty, spare)) {
      umount2(merged.path().c_str(), MNT_DETACH);
      hidden.undo(mount, spare);
      GTEST_SKIP() << "mounting an overlay needs root and a kernel with overlayfs";
    }
    RunOptions in_overlay;
    in_overlay.directory = merged.path();
    const Matched matched = ExpectAsOneByOne(mount, in_overlay);
    EXPECT_EQ(matched.exit_status, 1);
    EXPECT_EQ(ProcessesIn(merged.path()), std::vector<pid_t>()) << "a process of the run is left";
    ExpectNoOpenPast(log, 300);
    umount2(merged.path().c_str(), MNT_DETACH);
    hidden.undo(mount, spare);
  }
}

// The first process of a PID namespace, such as a container started without an init, becomes
// the parent of every orphan, and cannot finish its exit while one of them waits for a server.
TEST(ServerAnswersTest, AsTheFirstProcessOfAPidNamespaceTheRunEndsAsOneByOne) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  if (std::system("/usr/bin/unshare --pid --fork /bin/true 2>/dev/null") != 0) {
    GTEST_SKIP() << "unshare may not make a PID namespace here";
  }
  SlowMount mount(FailureBeforeAFileThatNeverAnswers());
  ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";
  RunOptions first;
  first.command_prefix = {"/usr/bin/unshare", "--pid", "--fork"};
  const Matched matched = ExpectAsOneByOne(mount, first);
  EXPECT_EQ(matched.exit_status, 1);
}

// A shell that is the first process of a PID namespace, as a container's entry point often is,
// runs the program and then waits for the namespace's end: the orphans of the run, and any
// process of it that a daemon holds, come back to the shell, which cannot end while one waits.
TEST(ServerAnswersTest, UnderAShellThatIsTheFirstProcessOfAPidNamespaceTheRunEndsAsOneByOne) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  if (std::system("/usr/bin/unshare --pid --fork /bin/true 2>/dev/null") != 0) {
    GTEST_SKIP() << "unshare may not make a PID namespace here";
  }
  SlowMount mount(FailureBeforeAFileThatNeverAnswers());
  ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";
  RunOptions under_shell;
  under_shell.command_prefix = {"/usr/bin/unshare",           "--pid", "--fork", "/bin/sh", "-c",
                                "\"$@\"; echo \"status $?\"", "sh"};
  const Matched matched = ExpectAsOneByOne(mount, under_shell);
  EXPECT_TRUE(EndsWith(matched.output, "status 1\n")) << matched.output;
}

// Right after a run that ended early, the mount can be taken down: nothing of the run is left
// in it, even where a file behind the failure takes half a second or two seconds to open.
TEST(ServerAnswersTest, AfterAnEarlyEndTheMountIsFree) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  for (const char* behind : {"plain", "plain@0.5", "plain@2"}) {
    SCOPED_TRACE(behind);
    for (int run = 0; run < 3; ++run) {
      SlowMount mount(LongNamedFiles(2000, {{300, "plain!EACCES"}, {305, behind}}));
      ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";
      const TimedRun batched = RunIn(mount, ProgramUnderTest().c_str(), 20);
      ASSERT_FALSE(batched.hung);
      ASSERT_EQ(batched.result.exit_status, 1);
      const std::string unmount = "fusermount -u '" + mount.path() + "' 2>/dev/null";
      EXPECT_EQ(std::system(unmount.c_str()), 0) << "the mount was still busy";
    }
  }
}

// What a descriptor of a process stands for, as /proc shows it; empty if it is closed.
std::string DescriptorOf(pid_t pid, int fd) {
  char target[256];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t size = readlink(link.c_str(), target, sizeof target);
  return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
}

// With standard input and output closed, no descriptor of the engine takes their place, where
// the run's output or its wait for Enter would go to the engine.
TEST(ServerAnswersTest, NoDescriptorOfTheEngineTakesAStandardStreamsPlace) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  TempDir logs;
  const std::string log = logs.Path("asked");
  SlowMount mount(LongNamedFiles(kManyFiles, {{200, "plain@1.5"}}), log);
  ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";
  RunOptions closed;
  closed.close_input = true;
  closed.close_output = true;
  closed.binary = BOMSCAN_SEQUENTIAL_BINARY;
  const TimedRun one_by_one = RunIn(mount, closed);
  ASSERT_FALSE(one_by_one.hung);
  closed.binary = ProgramUnderTest();
  std::vector<std::string> standard(2);
  const TimedRun batched = RunIn(mount, closed, [&](ToolProcess& tool) {
    usleep(700 * 1000);  // the engine is open while the slow file is awaited
    for (int fd = 0; fd < 2; ++fd) standard[fd] = DescriptorOf(tool.pid(), fd);
  });
  ASSERT_FALSE(batched.hung);
  // The listing's own folder may take one, as it does one by one: a socket, a ring or a process
  // descriptor is the engine's.
  for (int fd = 0; fd < 2; ++fd) {
    EXPECT_EQ(standard[fd].rfind("socket:", 0), std::string::npos) << "descriptor " << fd;
    EXPECT_EQ(standard[fd].rfind("anon_inode:", 0), std::string::npos) << "descriptor " << fd;
  }
  EXPECT_EQ(batched.result.exit_status, one_by_one.result.exit_status);
  ExpectOnlyListedNamesAsked(log, kManyFiles);
}

// Once the run has ended, no process of it is left working in the mount, not even where a file
// behind the failure is never answered.
TEST(ServerAnswersTest, NoProcessOfTheRunIsLeftInTheMount) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  SlowMount mount(FailureBeforeAFileThatNeverAnswers());
  ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";
  const TimedRun batched = RunIn(mount, ProgramUnderTest().c_str(), 20);
  ASSERT_FALSE(batched.hung);
  ASSERT_EQ(batched.result.exit_status, 1);
  EXPECT_EQ(ProcessesIn(mount.path()), std::vector<pid_t>()) << "a process of the run is left";
}

}  // namespace
}  // namespace bomscan::testing
