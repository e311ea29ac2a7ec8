// Files whose open takes a while, on a FUSE file system of the test's own: while the tool waits
// for one, a terminal shows every line before it and the slow file's name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "helpers/expected_output.h"
#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The file system of tests/helpers/slow_fs.py, mounted for the life of the object.
class SlowMount {
 public:
  // Each file as NAME=CONTENT[@SECONDS], the time its open takes.
  explicit SlowMount(const std::vector<std::string>& files) {
    std::vector<std::string> arguments = {"/usr/bin/python3", BOMSCAN_SLOW_FS, dir_.path()};
    arguments.insert(arguments.end(), files.begin(), files.end());
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
    while (!Mounted() && Clock::now() < give_up && Alive()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~SlowMount() {
    const std::string command = "fusermount -u '" + dir_.path() + "' 2>/dev/null";
    if (Mounted()) std::system(command.c_str());
    if (Alive()) kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  SlowMount(const SlowMount&) = delete;
  SlowMount& operator=(const SlowMount&) = delete;

  bool Mounted() const {
    struct stat mount, parent;
    return stat(dir_.path().c_str(), &mount) == 0 &&
           stat((dir_.path() + "/..").c_str(), &parent) == 0 && mount.st_dev != parent.st_dev;
  }
  const std::string& path() const { return dir_.path(); }

 private:
  bool Alive() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  TempDir dir_;
  pid_t pid_ = -1;
};

// Why FUSE cannot be used here; empty when it can.
std::string FuseMissing() {
  if (access("/dev/fuse", R_OK | W_OK) == 0 && access("/usr/bin/fusermount", X_OK) == 0 &&
      std::system("/usr/bin/python3 -c 'import fusepy' >/dev/null 2>&1") == 0) {
    return "";
  }
  return "needs /dev/fuse, fusermount and python3-fusepy (apt-get install fuse3 python3-fusepy)";
}

// The files, then enough plain ones that the scan takes the engine.
std::vector<std::string> WithFillers(std::vector<std::string> files) {
  for (int i = 0; i < 300; ++i) files.push_back("filler" + std::to_string(i) + "=plain");
  return files;
}

// A run of binary in dir with its output on a terminal and its input open.
RunOptions OnTerminal(const char* binary, const std::string& dir) {
  RunOptions options;
  options.binary = binary;
  options.directory = dir;
  options.terminal = true;
  options.input_pipe = true;
  return options;
}

TEST(SlowFileTest, OnATerminalTheSlowFilesNameShowsWhileItIsOpened) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  const SlowMount mount(
      WithFillers({"one=marked", "two=plain", "three=marked", "slow=marked@2", "after=plain"}));
  ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";

  for (const char* binary : {ProgramUnderTest().c_str(), BOMSCAN_SEQUENTIAL_BINARY}) {
    SCOPED_TRACE(binary);
    ToolProcess tool(OnTerminal(binary, mount.path()));
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(tool.ReadUntil("slow: "));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    const std::string lines_before = "one: " + kHighlightColours + "BOM is present.\n" +
                                     kNormalColours +
                                     "two: No BOM is present.\nthree: " + kHighlightColours +
                                     "BOM is present.\n" + kNormalColours + "slow: ";
    const std::string header = kTitleColours + kTitle + "\n" + kNormalColours + "\n\n";
    EXPECT_EQ(tool.Output(), header + lines_before) << "more than the lines before the slow file";
    const RunResult result = tool.Finish();
    std::string fillers;
    for (int i = 0; i < 300; ++i)
      fillers += "filler" + std::to_string(i) + ": No BOM is present.\n";
    EXPECT_EQ(result.output,
              header + lines_before + kHighlightColours + "BOM is present.\n" + kNormalColours +
                  "after: No BOM is present.\n" + fillers + "\n" + kTitleColours + "Complete" +
                  kNormalColours +
                  " 305 file(s) processed; 3 (0.984 %) of them contained the BOM.\n");
    EXPECT_EQ(result.exit_status, 0);
  }
}

// A slow file behind a slower one: once the first is answered, the second's name shows while it
// is opened, and does not wait for the file after it.
TEST(SlowFileTest, OnATerminalEachAnswerShowsBeforeTheNextSlowFile) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  const SlowMount mount(WithFillers({"f1=plain@0.3", "f2=plain@3", "f3=plain"}));
  ASSERT_TRUE(mount.Mounted()) << "the FUSE file system did not mount";
  for (const char* binary : {ProgramUnderTest().c_str(), BOMSCAN_SEQUENTIAL_BINARY}) {
    SCOPED_TRACE(binary);
    ToolProcess tool(OnTerminal(binary, mount.path()));
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(tool.ReadUntil("f1: No BOM is present.\nf2: "));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
    const RunResult result = tool.Finish();
    EXPECT_NE(result.output.find("f2: No BOM is present.\nf3: No BOM is present.\n"),
              std::string::npos);
    EXPECT_EQ(result.exit_status, 0);
  }
}

}  // namespace
}  // namespace bomscan::testing
