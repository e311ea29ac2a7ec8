// The tool only reads: traced, it opens nothing for writing and changes nothing, and the files it
// scanned keep their bytes and times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "helpers/expected_output.h"
#include "helpers/output_checks.h"
#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {
namespace {

// System calls that create, remove, rename or change a file, its mode or its times.
const std::regex kChangingCall(
    "(creat|link|linkat|symlink|symlinkat|unlink|unlinkat|rename|renameat|renameat2|mkdir|"
    "mkdirat|rmdir|mknod|mknodat|chmod|fchmod|fchmodat|chown|fchown|lchown|fchownat|truncate|"
    "ftruncate|utime|utimes|utimensat|futimesat|setxattr|lsetxattr|fsetxattr|removexattr|"
    "lremovexattr|fremovexattr|fallocate|pwrite64|pwritev|pwritev2|sendfile|copy_file_range|"
    "splice|tee|vmsplice|mount|umount2)");
const std::regex kWritingOpen("O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND");
const std::regex kCall("^[0-9]+ +([a-z0-9_]+)\\((.*)$");

const std::regex kRingSetup("^[0-9]+ +io_uring_setup\\(.*\\) = ([0-9]+)$");
const std::regex kSharedWritableMap(
    "^NULL, [0-9]+, [A-Z_|]*PROT_WRITE[A-Z_|]*, [A-Z_|]*MAP_SHARED[A-Z_|]*, ([0-9]+),.*");

// The descriptors of io_uring rings: their queues are shared writable memory, not files.
std::set<std::string> RingDescriptors(const std::vector<std::string>& lines) {
  std::set<std::string> rings;
  for (const std::string& line : lines) {
    std::smatch setup;
    if (std::regex_match(line, setup, kRingSetup)) rings.insert(setup[1]);
  }
  return rings;
}

// Describes each call of the trace that could change a file or write elsewhere than to output.
std::vector<std::string> FindWrites(const std::string& trace) {
  const std::vector<std::string> lines = SplitLines(trace);
  const std::set<std::string> rings = RingDescriptors(lines);
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    std::smatch call;
    if (!std::regex_match(line, call, kCall)) continue;
    const std::string name = call[1];
    const std::string arguments = call[2];
    const bool opens = name == "open" || name == "openat" || name == "openat2";
    const bool writes = name == "write" || name == "writev";
    std::smatch map;
    const bool maps_file_writable = name == "mmap" &&
                                    std::regex_match(arguments, map, kSharedWritableMap) &&
                                    rings.count(map[1]) == 0;
    if (std::regex_match(name, kChangingCall) ||
        (opens && std::regex_search(arguments, kWritingOpen)) ||
        (writes && arguments.rfind("1,", 0) != 0) || maps_file_writable) {
      found.push_back(line);
    }
  }
  return found;
}

struct FileState {
  std::string bytes;
  timespec modified;
};

std::map<std::string, FileState> Snapshot(const TempDir& dir) {
  std::map<std::string, FileState> states;
  for (const std::string& name : dir.ListingOrder()) {
    struct stat status;
    if (lstat(dir.Path(name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    std::ifstream file(dir.Path(name), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    states[name] = {bytes.str(), status.st_mtim};
  }
  struct stat status;
  if (stat(dir.path().c_str(), &status) == 0) states["."] = {"", status.st_mtim};
  return states;
}

bool operator==(const FileState& a, const FileState& b) {
  return a.bytes == b.bytes && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec;
}

class ReadOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef BOMSCAN_SANITIZED_BINARY
    GTEST_SKIP() << "the sanitizer runtimes write pipes of their own and cannot run traced";
#endif
    if (Tracer().empty()) GTEST_SKIP() << "strace is not installed or may not trace here";
    dir_.WriteFile("marked.txt", kMarked);
    dir_.WriteFile("plain.txt", "plain\n");
    dir_.WriteFile("read-only", kMarked, 0444);
    dir_.WriteFile("no-access", kMarked, 0);  // root reads it anyway
    dir_.WriteFile("\x1B]0;title\x07\x1B[2J", kMarked);
    dir_.WriteFile("empty", "");
    dir_.MakeDirectory("subdir");
    dir_.MakeFifo("fifo");
    dir_.MakeSocket("socket");
    dir_.MakeSymlink("marked.txt", "link-to-file");
    dir_.MakeSymlink("subdir", "link-to-dir");
    dir_.MakeSymlink("fifo", "link-to-fifo");
    dir_.MakeSymlink("/dev/zero", "link-to-device");
  }

  // Runs the tool under strace with these arguments; returns the trace.
  std::string TracedRun(const std::vector<std::string>& args,
                        const std::string& binary = ProgramUnderTest().c_str()) {
    RunOptions options;
    options.directory = dir_.path();
    options.args = args;
    options.binary = binary;
    options.command_prefix = {Tracer(),           "-f", "-qq", "-o", trace_.Path("trace"), "-e",
                              "trace=%file,%desc"};
    const RunResult result = RunTool(options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0);
    std::ifstream file(trace_.Path("trace"));
    std::stringstream trace;
    trace << file.rdbuf();
    EXPECT_NE(trace.str().find("execve("), std::string::npos) << "no trace was written";
    return trace.str();
  }

  TempDir dir_;
  TempDir trace_;
};

// One file at a time every open shows in the trace; in batches the kernel makes the opens, which
// the trace cannot show, so the file system's own events below watch those.
TEST_F(ReadOnlyTest, AScanOpensNothingForWritingAndChangesNothing) {
  const std::map<std::string, FileState> before = Snapshot(dir_);
  const std::string trace = TracedRun({}, BOMSCAN_SEQUENTIAL_BINARY);
  EXPECT_EQ(FindWrites(trace), std::vector<std::string>{});
  EXPECT_NE(trace.find("\"marked.txt\", O_RDONLY"), std::string::npos) << trace;
  EXPECT_EQ(FindWrites(TracedRun({})), std::vector<std::string>{});
  EXPECT_TRUE(Snapshot(dir_) == before);
}

// inotify reports every write, change and removal in the directory, whoever makes it, the
// kernel's batched opens included, and every file closed after reading.
TEST_F(ReadOnlyTest, TheFileSystemSeesOnlyReadsOnBothPaths) {
  for (const char* binary : {ProgramUnderTest().c_str(), BOMSCAN_SEQUENTIAL_BINARY}) {
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(
        inotify_add_watch(watch, dir_.path().c_str(),
                          IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_CREATE |
                              IN_DELETE | IN_MOVE | IN_DELETE_SELF | IN_MOVE_SELF),
        0);
    RunOptions options;
    options.directory = dir_.path();
    options.binary = binary;
    EXPECT_EQ(RunTool(options).exit_status, 0);
    std::vector<std::string> changes;
    std::set<std::string> read;
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t size;
    while ((size = ::read(watch, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        const std::string name = event->len > 0 ? event->name : ".";
        if (event->mask == IN_CLOSE_NOWRITE) {
          read.insert(name);
        } else if (event->mask != (IN_CLOSE_NOWRITE | IN_ISDIR)) {
          changes.push_back(name + " " + std::to_string(event->mask));
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
    close(watch);
    EXPECT_EQ(changes, std::vector<std::string>{}) << binary;
    EXPECT_EQ(read.count("marked.txt") + read.count("plain.txt") + read.count("read-only"), 3u)
        << binary;
  }
}

TEST_F(ReadOnlyTest, ASingleFileCheckOpensNothingForWriting) {
  const std::map<std::string, FileState> before = Snapshot(dir_);
  // A named FIFO is read as any reader reads it: here a writer has put the mark in it.
  const int writer = open(dir_.Path("fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, kMarked.data(), kMarked.size()), static_cast<ssize_t>(kMarked.size()));
  for (const char* argument :
       {"marked.txt", "fifo", "socket", "subdir", "link-to-device", "missing"}) {
    EXPECT_EQ(FindWrites(TracedRun({argument})), std::vector<std::string>{}) << argument;
  }
  close(writer);
  EXPECT_TRUE(Snapshot(dir_) == before);
}

// The checker must see writes: a trace of a program that writes must not pass.
TEST(ReadOnlyCheckTest, FindsEveryKindOfWrite) {
  const std::string trace =
      "10 openat(AT_FDCWD, \"a\", O_RDONLY|O_CLOEXEC) = 3\n"
      "10 write(1, \"a: No BOM\"..., 20) = 20\n"
      "10 openat(AT_FDCWD, \"b\", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 4\n"
      "10 openat(AT_FDCWD, \"c\", O_RDWR) = 5\n"
      "10 write(5, \"x\", 1) = 1\n"
      "10 unlinkat(AT_FDCWD, \"d\", 0) = 0\n"
      "10 renameat2(AT_FDCWD, \"e\", AT_FDCWD, \"f\", 0) = 0\n"
      "10 utimensat(AT_FDCWD, \"g\", NULL, 0) = 0\n"
      "10 fchmod(3, 0777) = 0\n"
      "10 mmap(NULL, 4096, PROT_READ|PROT_WRITE, MAP_SHARED, 3, 0) = 0x7f0000000000\n"
      "10 io_uring_setup(1024, {flags=0, sq_thread_cpu=0}) = 6\n"
      "10 mmap(NULL, 4096, PROT_READ|PROT_WRITE, MAP_SHARED|MAP_POPULATE, 6, 0) = 0x7f0000001000\n";
  EXPECT_EQ(FindWrites(trace).size(), 8u);
}

}  // namespace
}  // namespace bomscan::testing
