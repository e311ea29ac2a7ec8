// A scan probes files through the ring where the kernel allows it, on a pipe and on a terminal
// alike, and one at a time where it does not; every path writes the same bytes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "engine/tuning.h"
#include "helpers/expected_output.h"
#include "helpers/slow_mount.h"
#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {
namespace {

RunResult ScanWith(const TempDir& dir, const std::string& binary, RunOptions options = {}) {
  options.directory = dir.path();
  options.binary = binary;
  return RunTool(options);
}

// The most files of MakeFiles that the scan probes one by one: it adds two entries of its own.
constexpr int kFewFiles = static_cast<int>(kBatchFrom) - 2;

// Files enough that the engine, once open, probes several hundred of them: it opens only once
// the listing has gone past kBatchFrom, and takes over a few hundred files later.
constexpr int kEnoughFiles = static_cast<int>(kBatchFrom) + 600;

// Where a key file goes among kEnoughFiles: past the point where the engine takes over with the
// lock table warm, and inside the files the scan lists before the engine opens, so that the
// engine is given it ahead of the scan.
constexpr std::size_t kFarIn = kBatchFrom - 200;

// Files enough for several batches, of every kind the listing takes.
void MakeFiles(const TempDir& dir, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string name = "file-" + std::to_string(i);
    dir.WriteFile(name, i % 3 == 0 ? kMarked : i % 3 == 1 ? "plain" : "");
  }
  dir.WriteFile("\x1B[31mred", kMarked);
  dir.MakeSymlink("file-0", "link-to-file");
  dir.MakeDirectory("subdir");
}

// The name the listing gives at about position at, among the files made by MakeFiles.
std::string NameNear(const TempDir& dir, std::size_t at) {
  std::vector<std::string> files;
  for (const std::string& name : dir.ListingOrder()) {
    if (name.rfind("file-", 0) == 0) files.push_back(name);
  }
  return files.at(at);
}

// On a pipe and on a terminal, colours and all.
void ExpectSameRuns(const TempDir& dir, RunOptions options = {}) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "on a pipe");
    options.terminal = terminal;
    const RunResult batched = ScanWith(dir, options.binary, options);
    const RunResult one_by_one = ScanWith(dir, BOMSCAN_SEQUENTIAL_BINARY, options);
    EXPECT_EQ(batched.output, one_by_one.output);
    EXPECT_EQ(batched.exit_status, one_by_one.exit_status);
    EXPECT_FALSE(batched.timed_out);
  }
}

// A listing past its first kBatchFrom files is spread over a lane of threads per processor; on
// one processor it stays in one ring. Neither changes a byte.
struct Spread {
  const char* name;
  int files;
  bool one_processor;
};

void PrintTo(const Spread& spread, std::ostream* out) { *out << spread.name; }

class SpreadTest : public ::testing::TestWithParam<Spread> {
 protected:
  RunOptions Options() const {
    RunOptions options;
    if (GetParam().one_processor) options.processors = 1;
    return options;
  }
};

TEST_P(SpreadTest, WritesWhatTheOneByOnePathWrites) {
  const WarmLockTable warm;  // the engine takes over long before the late link
  TempDir dir;
  const int files = GetParam().files;
  MakeFiles(dir, files);
  // A link among the files in flight, which goes one by one in its turn.
  dir.MakeSymlink(NameNear(dir, static_cast<std::size_t>(files) - 500), "late-link");
  ExpectSameRuns(dir, Options());
  const RunResult batched = ScanWith(dir, ProgramUnderTest().c_str(), Options());
  EXPECT_NE(batched.output.find(" " + std::to_string(files + 3) + " file(s) processed; "),
            std::string::npos);
}

TEST_P(SpreadTest, AFailureInsideTheWindowEndsTheRunOnItsLine) {
  const WarmLockTable warm;  // the engine takes over long before the dangling link
  TempDir dir;
  MakeFiles(dir, GetParam().files);
  const std::string dangling = NameNear(dir, static_cast<std::size_t>(GetParam().files) - 400);
  ASSERT_EQ(unlink(dir.Path(dangling).c_str()), 0);
  dir.MakeSymlink("nowhere", dangling);
  ExpectSameRuns(dir, Options());
  const RunResult batched = ScanWith(dir, ProgramUnderTest().c_str(), Options());
  EXPECT_EQ(batched.exit_status, 1);
  EXPECT_EQ(batched.output.substr(batched.output.rfind('\n', batched.output.size() - 2) + 1),
            dangling + ": EInOutError: File not found\n");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SpreadTest,
    ::testing::Values(Spread{"JustPastTheThreshold", static_cast<int>(kBatchFrom) + 1000, false},
                      Spread{"Lanes", 6000, false}, Spread{"OneProcessor", 6000, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatchedPathTest, AFileThatMayNotBeReadFailsAlikeOnBothPaths) {
  const WarmLockTable warm;  // the engine takes over before the unreadable file
  TempDir dir;
  MakeFiles(dir, kEnoughFiles);
  ASSERT_EQ(chmod(dir.Path(NameNear(dir, kFarIn)).c_str(), 0), 0);
  TempDir programs;
  programs.CopyExecutable(ProgramUnderTest().c_str(), "bomscan");
  programs.CopyExecutable(BOMSCAN_SEQUENTIAL_BINARY, "bomscan_sequential");
  RunOptions options;
  options.unprivileged = true;
  const RunResult batched = ScanWith(dir, programs.Path("bomscan"), options);
  const RunResult one_by_one = ScanWith(dir, programs.Path("bomscan_sequential"), options);
  EXPECT_EQ(batched.output, one_by_one.output);
  EXPECT_NE(batched.output.find(": EInOutError: File access denied\n"), std::string::npos);
  EXPECT_EQ(batched.exit_status, 1);
}

// Near the open-file limit the ring's own descriptor is no file's failure: both paths give the
// same bytes, those of the one-by-one scan.
TEST(BatchedPathTest, AtTheOpenFileLimitTheEngineChangesNoAnswer) {
#ifdef BOMSCAN_SANITIZED_BINARY
  GTEST_SKIP() << "the sanitizer runtimes hold descriptors of their own";
#endif
  if (*kEmulatorName) GTEST_SKIP() << kEmulatorName << " holds descriptors of its own";
  struct Case {
    const char* name;
    long free;
    bool unprivileged;
  };
  const Case cases[] = {{"a link with three descriptors free", 3, false},
                        {"an unreadable file with two free", 2, true}};
  // Enough files that the scan takes the engine, and the link or the unreadable file far past
  // the point where it takes over. 2 of 1328 files are marked.
  constexpr int kPlainFiles = static_cast<int>(kBatchFrom) + 300;
  static_assert(kPlainFiles + 4 == 1328, "the share below is for 1328 files");
  TempDir programs;
  programs.CopyExecutable(ProgramUnderTest().c_str(), "bomscan");
  programs.CopyExecutable(BOMSCAN_SEQUENTIAL_BINARY, "bomscan_sequential");
  const WarmLockTable warm;  // the engine is open when the scan reaches the key file
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (int i = 0; i < kPlainFiles; ++i) dir.WriteFile("file-" + std::to_string(i), "plain");
    for (const char* name : {"f1", "f2", "f3"}) dir.WriteFile(name, "plain");
    dir.WriteFile("target", kMarked);
    // A link takes two descriptors of its own, an unreadable file none.
    const std::string key = NameNear(dir, kFarIn);
    ASSERT_EQ(unlink(dir.Path(key).c_str()), 0);
    if (c.unprivileged) {
      dir.WriteFile(key, "plain", 0);
    } else {
      dir.MakeSymlink("target", key);
    }
    const std::string expected = c.unprivileged ? key + ": EInOutError: File access denied\n"
                                                : ExpectedSummary(kPlainFiles + 4, 2, "0.151");
    RunOptions options;
    options.open_file_limit = 512;
    options.free_descriptors = c.free;
    options.unprivileged = c.unprivileged;
    const RunResult batched = ScanWith(dir, programs.Path("bomscan"), options);
    const RunResult one_by_one = ScanWith(dir, programs.Path("bomscan_sequential"), options);
    EXPECT_EQ(batched.output, one_by_one.output);
    EXPECT_EQ(batched.exit_status, one_by_one.exit_status);
    EXPECT_NE(one_by_one.output.find(expected), std::string::npos) << one_by_one.output;
  }
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Trace(const TempDir& dir, const TempDir& trace_dir, bool terminal,
                  RunOptions options = {}) {
  options.directory = dir.path();
  options.terminal = terminal;
  options.command_prefix.insert(options.command_prefix.end(),
                                {Tracer(), "-f", "-qq", "-o", trace_dir.Path("trace"), "-e",
                                 "trace=io_uring_setup,io_uring_enter,openat,openat2"});
  RunTool(options);
  return ReadAll(trace_dir.Path("trace"));
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Which path ran shows in the system calls: the ring's, or an open per file. A folder of
// kBatchFrom files or fewer does not pay for the ring; a large one takes a ring per processor, up
// to four, and on one processor one ring. The files probed while the engine opens go one by one:
// with the lock table warm, a few hundred.
TEST(BatchedPathTest, ScansOfManyFilesGoThroughTheRingAndOfFewFilesDoNot) {
#ifdef BOMSCAN_SANITIZED_BINARY
  GTEST_SKIP() << "the sanitizer runtimes cannot run traced";
#endif
  if (*kEmulatorName) GTEST_SKIP() << kEmulatorName << " has no io_uring";
  if (Tracer().empty()) GTEST_SKIP() << "strace is not installed or may not trace here";
  const WarmLockTable warm;  // the engine takes over after a few hundred files
  TempDir dir;
  MakeFiles(dir, 6000);
  TempDir trace_dir;
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "on a pipe");
    const std::string trace = Trace(dir, trace_dir, terminal);
    if (trace.find("io_uring_enter(") == std::string::npos) {
      GTEST_SKIP() << "no io_uring in this build or kernel: only the one-by-one path runs";
    }
    EXPECT_LT(Count(trace, "\"file-"), kBatchFrom) << "most files opened one by one";
  }
  TempDir few;
  MakeFiles(few, kFewFiles);  // and the two entries that MakeFiles adds
  const std::string trace = Trace(few, trace_dir, false);
  EXPECT_EQ(trace.find("io_uring_setup("), std::string::npos) << "a ring for kBatchFrom files";
  EXPECT_NE(trace.find("\"file-" + std::to_string(kFewFiles - 1) + "\""), std::string::npos)
      << "the files were not opened";

  TempDir large;
  MakeFiles(large, 6000);
  RunOptions one;
  one.processors = 1;
  EXPECT_EQ(Count(Trace(large, trace_dir, false, one), "io_uring_setup("), 1u);
  if (UsableProcessors() < 2) GTEST_SKIP() << "only one processor here: no lanes to see";
  // A lane for each processor left idle, but two at least, where there are two.
  const std::size_t most = std::min<std::size_t>(UsableProcessors(), kMostLanes);
  const std::size_t rings = Count(Trace(large, trace_dir, false), "io_uring_setup(");
  EXPECT_GE(rings, 1 + std::min<std::size_t>(most, 2));
  EXPECT_LE(rings, 1 + most);
}

// A SIGCHLD that the parent left ignored would have the kernel reap the child that looks at the
// leases before the run could read its answer, and a look without its answer says that leases
// may be held: the run awaits its children all the same, and its engine opens.
TEST(BatchedPathTest, AParentThatIgnoresItsChildrenLeavesTheRunItsEngine) {
#ifdef BOMSCAN_SANITIZED_BINARY
  GTEST_SKIP() << "the sanitizer runtimes cannot run traced";
#endif
  if (*kEmulatorName) GTEST_SKIP() << kEmulatorName << " has no io_uring";
  if (Tracer().empty()) GTEST_SKIP() << "strace is not installed or may not trace here";
  const WarmLockTable warm;
  TempDir dir;
  MakeFiles(dir, 6000);
  TempDir trace_dir;
  if (Trace(dir, trace_dir, false).find("io_uring_setup(") == std::string::npos) {
    GTEST_SKIP() << "no io_uring in this build or kernel";
  }
  RunOptions ignoring;
  ignoring.ignore_sigchld = true;
  EXPECT_NE(Trace(dir, trace_dir, false, ignoring).find("io_uring_setup("), std::string::npos);
}

// Whether fusectl lists a FUSE connection of any mount namespace.
bool FuseConnectionsExist() {
  DIR* listing = opendir("/sys/fs/fuse/connections");
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(listing)) found = found || entry->d_name[0] != '.';
  closedir(listing);
  return found;
}

// An overlay of local folders, as a container's root is, opens its files on those folders: the
// ring stays in the scan's own process, with no helper, while no FUSE file system is mounted.
// Where fusectl is not mounted, no FUSE connection can be ruled out, and the ring is the
// helper's. Mounting needs root.
TEST(BatchedPathTest, AnOverlayOfLocalFoldersKeepsTheRingInTheProcess) {
#ifdef BOMSCAN_SANITIZED_BINARY
  GTEST_SKIP() << "the sanitizer runtimes cannot run traced";
#endif
  if (*kEmulatorName) GTEST_SKIP() << kEmulatorName << " has no io_uring";
  if (Tracer().empty()) GTEST_SKIP() << "strace is not installed or may not trace here";
  TempDir lower, upper, merged, trace_dir;
  MakeFiles(lower, kEnoughFiles);
  upper.MakeDirectory("data");
  upper.MakeDirectory("work");
  const std::string options = "lowerdir=" + lower.path() + ",upperdir=" + upper.Path("data") +
                              ",workdir=" + upper.Path("work");
  if (mount("overlay", merged.path().c_str(), "overlay", 0, options.c_str()) != 0) {
    GTEST_SKIP() << "mounting an overlay needs root and a kernel with overlayfs";
  }
  // On one processor, so that the one ring is the scan's own and no lane's.
  RunOptions one;
  one.processors = 1;
  // While a FUSE file system is mounted anywhere, such as by a test beside this one, it could be
  // a layer, and the overlay goes one by one.
  const bool fuse_before = FuseConnectionsExist();
  const WarmLockTable warm;  // the engine opens before the scan has ended
  const std::string trace = Trace(merged, trace_dir, false, one);
  const bool fuse_after = FuseConnectionsExist();
  RunOptions plain;
  plain.directory = merged.path();
  const RunResult result = RunTool(plain);
  umount2(merged.path().c_str(), MNT_DETACH);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.output.find(" " + std::to_string(kEnoughFiles + 2) + " file(s) processed"),
            std::string::npos);
  if (fuse_before != fuse_after) GTEST_SKIP() << "a FUSE file system came or went during the run";
  if (fuse_before) {
    EXPECT_EQ(Count(trace, "io_uring_setup("), 0u) << "a ring beside a FUSE file system";
    return;
  }
  if (trace.find("io_uring_setup(") == std::string::npos) {
    GTEST_SKIP() << "no io_uring in this build or kernel: only the one-by-one path runs";
  }
  EXPECT_EQ(Count(trace, "io_uring_setup("), 1u);
  // Each line of the trace begins with its process's ID; the scan's own is the first.
  const std::string scan = trace.substr(0, trace.find(' '));
  const std::string ring_set_up_by =
      trace.substr(trace.rfind('\n', trace.find("io_uring_setup(")) + 1, scan.size() + 1);
  if (!FuseConnectionsVisible()) {
    EXPECT_NE(ring_set_up_by, scan + " ") << "a ring in the process with no fusectl to look at";
    return;
  }
  EXPECT_EQ(ring_set_up_by, scan + " ") << "the ring was set up in another process";
}

// The hook clears IORING_FEAT_LINKED_FILE in what io_uring_setup returns, as a kernel before
// 5.18 leaves it: there a linked read would not see the file its open put in the slot.
TEST(BatchedPathTest, AKernelWithoutLinkedFilesIsNeverEnteredAndGivesTheSameBytes) {
#ifdef BOMSCAN_SANITIZED_BINARY
  GTEST_SKIP() << "the sanitizer runtimes cannot run traced";
#endif
  if (*kEmulatorName) {
    GTEST_SKIP() << "ptrace under " << kEmulatorName
                 << " sees the emulator's system calls, and it has no io_uring";
  }
  TempDir dir;
  MakeFiles(dir, kEnoughFiles);
  TempDir report_dir;
  const WarmLockTable warm;  // the engine opens before the scan has ended
  const auto hooked = [&](bool hide, bool terminal) {
    RunOptions options;
    options.terminal = terminal;
    options.command_prefix = {BOMSCAN_SYSCALL_HOOK, "--report", report_dir.Path("report")};
    if (hide) options.command_prefix.push_back("--hide-linked-file");
    options.command_prefix.push_back("--");
    const RunResult result = ScanWith(dir, ProgramUnderTest().c_str(), options);
    return std::make_pair(result, ReadAll(report_dir.Path("report")));
  };
  const auto [plain, plain_report] = hooked(false, false);
  if (plain.exit_status == 77) GTEST_SKIP() << "this kernel cannot report system calls to ptrace";
  if (plain_report.find("io_uring_enter 0\n") != std::string::npos) {
    GTEST_SKIP() << "no io_uring in this build or kernel: only the one-by-one path runs";
  }
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "on a pipe");
    const auto [hidden, hidden_report] = hooked(true, terminal);
    EXPECT_EQ(hidden_report.substr(0, hidden_report.find('\n')), "io_uring_enter 0");
    RunOptions options;
    options.terminal = terminal;
    EXPECT_EQ(hidden.output, ScanWith(dir, BOMSCAN_SEQUENTIAL_BINARY, options).output);
    EXPECT_EQ(hidden.exit_status, 0);
  }
  EXPECT_EQ(plain.output, ScanWith(dir, BOMSCAN_SEQUENTIAL_BINARY).output);
}

// The processes and threads that opened the listed files, by the IDs that strace -f writes
// before each call.
std::set<std::string> Openers(const std::string& trace) {
  std::set<std::string> openers;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("openat(AT_FDCWD, \"file-") != std::string::npos ||
        line.find("openat2(AT_FDCWD, \"file-") != std::string::npos) {
      openers.insert(line.substr(0, line.find(' ')));
    }
  }
  return openers;
}

// Where io_uring is refused, a listing past its first kBatchFrom files is probed by lanes of
// threads, each with the one-by-one probe; a smaller one, and any on one processor, goes one by
// one.
TEST(BatchedPathTest, WithIoUringRefusedALargeFolderIsProbedInLanes) {
#ifdef BOMSCAN_SANITIZED_BINARY
  GTEST_SKIP() << "the sanitizer runtimes cannot run traced";
#endif
  if (*kEmulatorName) {
    GTEST_SKIP() << "a seccomp filter under " << kEmulatorName
                 << " filters the emulator's system calls, and it has no io_uring to refuse";
  }
  if (Tracer().empty()) GTEST_SKIP() << "strace is not installed or may not trace here";
  TempDir large, few, trace_dir;
  MakeFiles(large, 3 * static_cast<int>(kBatchFrom));
  MakeFiles(few, kFewFiles);  // and the two entries that MakeFiles adds
  const WarmLockTable warm;   // the lanes take over after a few hundred files
  RunOptions refused;
  refused.deny_io_uring = true;
  const std::string trace = Trace(large, trace_dir, false, refused);
  EXPECT_EQ(trace.find("io_uring_enter("), std::string::npos);
  if (UsableProcessors() >= 2) {
    EXPECT_GE(Openers(trace).size(), 2u) << "no lane opened a file";
  }
  EXPECT_EQ(Openers(Trace(few, trace_dir, false, refused)).size(), 1u)
      << "lanes for kBatchFrom files";
  RunOptions one = refused;
  one.processors = 1;
  EXPECT_EQ(Openers(Trace(large, trace_dir, false, one)).size(), 1u) << "lanes on one processor";
}

// With io_uring refused, every run writes the one-by-one scan's bytes and status: from the
// smallest folder that takes the engine to thousands of files, with a file that may not be read
// ending the run, a link and a dangling link, on a pipe and on a terminal, on every processor
// and on one.
TEST(BatchedPathTest, WithIoUringRefusedEveryRunWritesTheOneByOneScansBytes) {
  if (*kEmulatorName) {
    GTEST_SKIP() << "a seccomp filter under " << kEmulatorName
                 << " filters the emulator's system calls, and it has no io_uring to refuse";
  }
  TempDir programs;
  programs.CopyExecutable(ProgramUnderTest().c_str(), "bomscan");
  const WarmLockTable warm;  // the lanes take over before the unreadable file
  const int batch_from = static_cast<int>(kBatchFrom);
  for (const int count : {kFewFiles + 1, batch_from + 50, 2 * batch_from, 5000}) {
    SCOPED_TRACE(std::to_string(count) + " files");
    TempDir dir;
    MakeFiles(dir, count);
    RunOptions options;
    options.binary = programs.Path("bomscan");
    options.deny_io_uring = true;
    ExpectSameRuns(dir, options);
    dir.MakeSymlink("nowhere", "dangling");
    ExpectSameRuns(dir, options);
    ASSERT_EQ(chmod(dir.Path(NameNear(dir, static_cast<std::size_t>(count) * 9 / 10)).c_str(), 0),
              0);
    options.unprivileged = true;
    ExpectSameRuns(dir, options);
    options.processors = 1;
    ExpectSameRuns(dir, options);
  }
}

// With io_uring refused, lanes that cannot get a thread, or descriptors enough, change no byte:
// run as user 65534 with a limit of 1 to 20 processes, or with 5 to 70 descriptors.
TEST(BatchedPathTest, WithIoUringRefusedFewThreadsOrDescriptorsChangeNoByte) {
#ifdef BOMSCAN_SANITIZED_BINARY
  GTEST_SKIP() << "the sanitizer runtimes hold descriptors and threads of their own";
#endif
  if (*kEmulatorName) GTEST_SKIP() << kEmulatorName << " holds descriptors of its own";
  TempDir dir;
  MakeFiles(dir, 3 * static_cast<int>(kBatchFrom));
  dir.WriteFile("target", kMarked);
  dir.MakeSymlink("target", "link");
  const WarmLockTable warm;  // the lanes take over after a few hundred files
  TempDir programs;
  programs.CopyExecutable(ProgramUnderTest().c_str(), "bomscan");
  programs.CopyExecutable(BOMSCAN_SEQUENTIAL_BINARY, "bomscan_sequential");
  const auto expect_same = [&](const RunOptions& options) {
    const RunResult batched = ScanWith(dir, programs.Path("bomscan"), options);
    const RunResult one_by_one = ScanWith(dir, programs.Path("bomscan_sequential"), options);
    EXPECT_EQ(batched.output, one_by_one.output);
    EXPECT_EQ(batched.exit_status, one_by_one.exit_status);
    EXPECT_EQ(batched.error, "");
  };
  for (const long descriptors : {5, 6, 7, 8, 10, 12, 16, 20, 30, 40, 70}) {
    SCOPED_TRACE(std::to_string(descriptors) + " descriptors");
    RunOptions options;
    options.deny_io_uring = true;
    options.open_file_limit = descriptors;
    expect_same(options);
  }
  if (geteuid() != 0) GTEST_SKIP() << "a limit of processes holds only below root";
  for (const long processes : {1, 2, 3, 5, 9, 20}) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    RunOptions options;
    options.deny_io_uring = true;
    options.unprivileged = true;
    options.process_limit = processes;
    expect_same(options);
  }
}

// Opens of the files that a listener of fanotify marks wait for its word, as an on-access virus
// scanner makes them wait; this one never gives it, until it is gone. Needs root.
class OpenListener {
 public:
  OpenListener() : fd_(fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY)) {}
  ~OpenListener() {
    if (fd_ >= 0) close(fd_);  // every open it holds goes on
  }
  OpenListener(const OpenListener&) = delete;
  OpenListener& operator=(const OpenListener&) = delete;

  bool Listening() const { return fd_ >= 0; }
  bool Hold(const std::string& path) const {
    return fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) == 0;
  }

 private:
  int fd_;
};

// With io_uring refused, a run that a dangling link ends ends as soon as the one-by-one run,
// though files after the link, which a lane opens ahead of the scan, wait for a listener that
// never lets them be opened.
TEST(BatchedPathTest, WithIoUringRefusedAFileHeldAheadOfTheScanHoldsNoEnd) {
#ifdef BOMSCAN_SANITIZED_BINARY
  GTEST_SKIP() << "LeakSanitizer's check at the end stops every thread, and one that the listener"
                  " holds never stops";
#endif
  if (*kEmulatorName) {
    GTEST_SKIP() << "a seccomp filter under " << kEmulatorName
                 << " filters the emulator's system calls, and it has no io_uring to refuse";
  }
  // The link far past the point where the lanes take over, and the held files after it, where
  // the lanes open them ahead of the scan.
  TempDir dir;
  MakeFiles(dir, kEnoughFiles);
  const std::string link = NameNear(dir, kFarIn);
  ASSERT_EQ(unlink(dir.Path(link).c_str()), 0);
  dir.MakeSymlink("nowhere", link);
  OpenListener listener;
  if (!listener.Listening()) GTEST_SKIP() << "listening to opens through fanotify needs root";
  const WarmLockTable warm;  // the lanes take over long before the link
  for (std::size_t at = kFarIn + 100; at < kFarIn + 600; ++at) {
    ASSERT_TRUE(listener.Hold(dir.Path(NameNear(dir, at))));
  }
  const auto timed = [&](const std::string& binary) {
    RunOptions options;
    options.deny_io_uring = true;
    options.timeout_seconds = 10;
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = ScanWith(dir, binary, options);
    return std::pair(result, std::chrono::steady_clock::now() - start);
  };
  const auto [one_by_one, one_by_one_took] = timed(BOMSCAN_SEQUENTIAL_BINARY);
  const auto [batched, batched_took] = timed(ProgramUnderTest());
  ASSERT_NE(one_by_one.output.find(link + ": EInOutError: File not found\n"), std::string::npos);
  EXPECT_FALSE(batched.timed_out) << "the run waited for a file ahead of the scan";
  EXPECT_EQ(batched.output, one_by_one.output);
  EXPECT_EQ(batched.exit_status, 1);
  EXPECT_LT(batched_took, one_by_one_took + std::chrono::milliseconds(500));
}

// A process that holds a write lease on a file and lets go as soon as the kernel asks, as Samba
// does, for the life of the object.
class LeaseHolder {
 public:
  explicit LeaseHolder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      static int leased = -1;
      leased = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      signal(SIGIO, [](int) { fcntl(leased, F_SETLEASE, F_UNLCK); });
      const char held = fcntl(leased, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
      if (write(ready[1], &held, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char held = 'n';
    held_ = pid_ > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
    close(ready[0]);
  }
  ~LeaseHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// The one-by-one probe's open of a leased file fails at once and starts the lease's break; the
// holder then lets go. The batched run ends on that file as well, every time, though the file
// could be opened a moment later. On the suite's file system, and on tmpfs where a tmpfs can be
// mounted.
TEST(BatchedPathTest, AFileWhoseLeaseIsBrokenOnRequestFailsAsOneByOne) {
  // Were the lease not seen, the engine would take over long before the leased file.
  const WarmLockTable warm;
  TempDir in_memory;
  const bool mounted = ::mount("leases", in_memory.path().c_str(), "tmpfs", 0, nullptr) == 0;
  for (const bool on_tmpfs : {false, true}) {
    if (on_tmpfs && !mounted) continue;
    SCOPED_TRACE(on_tmpfs ? "on tmpfs" : "in the suite's folder");
    const TempDir dir = on_tmpfs ? TempDir(in_memory.path()) : TempDir();
    MakeFiles(dir, kEnoughFiles);
    const std::string victim = dir.Path(NameNear(dir, kFarIn));
    for (int run = 0; run < 10; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      RunResult runs[2];
      const std::string binaries[2] = {BOMSCAN_SEQUENTIAL_BINARY, ProgramUnderTest()};
      for (int i = 0; i < 2; ++i) {
        const LeaseHolder holder(victim);
        if (!holder.held()) GTEST_SKIP() << "this file system takes no lease";
        runs[i] = ScanWith(dir, binaries[i]);
      }
      ASSERT_NE(runs[0].output.find(": EInOutError: I/O error 11\n"), std::string::npos);
      EXPECT_EQ(runs[1].output, runs[0].output);
      EXPECT_EQ(runs[1].exit_status, 1);
    }
  }
  if (mounted) umount2(in_memory.path().c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace bomscan::testing
