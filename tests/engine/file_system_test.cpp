// The layers an overlay's mount options name, as /proc/self/mountinfo writes them, how long an
// open may wait, and the look at leases.
#include "engine/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "helpers/temp_dir.h"

namespace bomscan {
namespace {

using Layers = std::vector<std::string>;

TEST(OverlayLayersTest, NamesEveryLayerWithItsEscapesUndone) {
  struct Case {
    const char* options;
    Layers layers;
  };
  const Case cases[] = {
      {"rw,lowerdir=/l1:/l2,upperdir=/u,workdir=/w,uuid=on", {"/l1", "/l2", "/u"}},
      // A blank and a comma in a name, and a colon escaped within a lower list.
      {"rw,lowerdir=/a\\134:b:/c\\054d,upperdir=/u\\040p,workdir=/w", {"/a:b", "/c,d", "/u p"}},
      // Layers given one by one, data-only ones among them, whose colons are plain.
      {"ro,lowerdir+=/l1,lowerdir+=/l:3,datadir+=/d", {"/l1", "/l:3", "/d"}},
      // Data-only layers after a double colon.
      {"ro,lowerdir=/l1::/d1", {"/l1", "/d1"}},
      {"ro,redirect_dir=on,xino=off", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(OverlayLayers(c.options), c.layers);
  }
}

// A local folder's opens are brief, and what its files take is told by its kind: tmpfs's take
// O_DIRECT, proc's nothing known. A folder that cannot be looked at is taken for a daemon's.
TEST(LookAtFileSystemTest, TellsHowLongOpensWaitAndWhatFilesTake) {
  const struct {
    const char* folder;
    OpenWait opens;
    FileReads reads;
  } cases[] = {
      {"/proc", OpenWait::kBrief, FileReads::kUnknown},
      {"/dev/shm", OpenWait::kBrief, FileReads::kDirect},
      {"/a folder that is not there", OpenWait::kPastAKill, FileReads::kUnknown},
  };
  for (const auto& [folder, opens, reads] : cases) {
    const FolderFileSystem looked = LookAtFileSystem(folder);
    EXPECT_EQ(looked.opens, opens) << folder;
    EXPECT_EQ(looked.reads, reads) << folder;
  }
}

// The look at leases sees a write lease on a file of the folder's file system, and none once it
// is gone, whether its answer is awaited or looked for until the look has ended on its own.
TEST(LeaseCheckTest, SeesALeaseHeldOnTheFoldersFileSystem) {
  testing::TempDir dir;
  dir.WriteFile("leased", "plain");
  const int file = open(dir.Path("leased").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  if (fcntl(file, F_SETLEASE, F_WRLCK) != 0) {
    close(file);
    GTEST_SKIP() << "this file system takes no lease";
  }
  for (const bool held : {true, false}) {
    if (!held) {
      ASSERT_EQ(fcntl(file, F_SETLEASE, F_UNLCK), 0);
    }
    for (const bool awaited : {true, false}) {
      SCOPED_TRACE(std::string(held ? "a lease held, " : "no lease, ") +
                   (awaited ? "awaited" : "looked for"));
      LeaseCheck check(dir.path().c_str());
      if (!awaited) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!check.Done() && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(check.Done()) << "the look did not end";
      }
      EXPECT_EQ(check.Leased(), held);
      EXPECT_TRUE(check.Done());
    }
  }
  close(file);
}

// The children of this process, as /proc lists those of each of its threads.
std::set<pid_t> Children() {
  std::set<pid_t> children;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return children;
  while (const dirent* task = readdir(tasks)) {
    std::ifstream listed(std::string("/proc/self/task/") + task->d_name + "/children");
    for (pid_t child = 0; listed >> child;) children.insert(child);
  }
  closedir(tasks);
  return children;
}

// A process's state as /proc/PID/stat gives it; '\0' once it is gone, reaped.
char StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return '\0';
  const std::size_t state = line.rfind(')') + 2;
  return state < line.size() ? line[state] : '\0';
}

// A look given up while still under way, as where the scan ends first, is reaped once it ends:
// no zombie of it stays while the run waits for Enter.
TEST(LeaseCheckTest, ALookGivenUpUnderWayLeavesNoZombie) {
  if (access("/proc/self/task", R_OK) != 0) GTEST_SKIP() << "no /proc here";
  testing::TempDir dir;
  const std::set<pid_t> before = Children();
  std::set<pid_t> looks;
  {
    LeaseCheck check(dir.path().c_str());
    for (const pid_t child : Children()) {
      if (before.count(child) == 0) looks.insert(child);
    }
  }
  if (looks.empty()) GTEST_SKIP() << "no child to be seen: /proc lists no children here";
  ASSERT_EQ(looks.size(), 1u);
  const pid_t look = *looks.begin();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (StateOf(look) != '\0' && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(StateOf(look), '\0') << "the look, ended or not, was never reaped";
}

}  // namespace
}  // namespace bomscan
