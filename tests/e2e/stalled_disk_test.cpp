// A local disk that stops answering, as a pulled USB disk or a lost iSCSI or NBD link does: ext4
// on a loop device over a FUSE file whose reads wait while a flag file exists. The run ends at a
// dangling link, and only what is listed up to the link is in the kernel's caches, so the
// one-by-one probe never waits for the disk; whatever the batched program sends ahead of the link
// would.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/tuning.h"
#include "helpers/emulator.h"
#include "helpers/loop_device.h"
#include "helpers/slow_mount.h"
#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {
namespace {

// The link comes after the files that the scan lists before the engine opens, so that the
// engine has taken over when the scan reaches it, and is given the files behind it.
constexpr int kFilesEachSide = static_cast<int>(kBatchFrom) + 200;

bool Runs(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A 32 MB ext4 image of kFilesEachSide files, a marked one, a link to nothing and as many files
// again, in that order: without dir_index a folder lists its entries as they were made.
bool MakeImage(const TempDir& work) {
  work.WriteFile("plain", "a file\n");
  work.WriteFile("marked", "\xEF\xBB\xBFmarked\n");
  std::ofstream commands(work.Path("commands"));
  for (int i = 0; i < 2 * kFilesEachSide; ++i) {
    if (i == kFilesEachSide) {
      commands << "write " << work.Path("marked") << " marked\n";
      commands << "symlink dangling missing\n";
    }
    commands << "write " << work.Path("plain") << " f" << i << "\n";
  }
  commands.close();
  const std::string image = work.Path("image");
  return Runs("/usr/sbin/mkfs.ext4 -q -O ^dir_index -N 4096 '" + image + "' 32M") &&
         Runs("/usr/sbin/debugfs -w -f '" + work.Path("commands") + "' '" + image + "'");
}

// The ext4 file system mounted read-only for the life of the object.
class ReadOnlyMount {
 public:
  ReadOnlyMount(const std::string& device, const std::string& folder) : folder_(folder) {
    mounted_ = mount(device.c_str(), folder.c_str(), "ext4", MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyMount() {
    // A run that still waits on the disk keeps the mount busy.
    if (mounted_ && umount(folder_.c_str()) != 0) umount2(folder_.c_str(), MNT_DETACH);
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// Lists the folder as the scan does and brings into the caches every entry listed up to the
// link and the bytes of each file among them; the number of entries listed before the link.
std::size_t CacheUpToTheLink(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return 0;
  while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
  closedir(listing);
  std::size_t before = 0;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return 0;
    if (name == "dangling") return before;
    if (S_ISREG(status.st_mode)) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      char bytes[3];
      if (fd < 0 || read(fd, bytes, sizeof bytes) < 0) return 0;
      close(fd);
    }
    ++before;
  }
  return 0;
}

struct StallCase {
  const char* name;
  bool deny_io_uring;  // the lanes of the one-by-one probe instead of the rings
};

// The disk stops answering once the caches hold what the run needs up to the link, and answers
// again only when the test ends: the batched run must end as soon after the one-by-one run's end
// as that run took itself, not when the disk answers again.
TEST(StalledDiskTest, TheRunEndsAsOneByOneWhenTheDiskStopsAnswering) {
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  if (geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  TempDir work;
  if (!MakeImage(work)) GTEST_SKIP() << "mkfs.ext4 and debugfs (e2fsprogs) cannot make the image";
  const std::string flag = work.Path("stalled");
  MountFlags flags;
  flags.direct_io = true;  // each read of the disk reaches the daemon
  flags.stall_while = flag;
  SlowMount disk({"disk=image:" + work.Path("image")}, "", flags);
  ASSERT_TRUE(disk.Mounted()) << "the FUSE file system did not mount";
  const LoopDevice device(disk.path() + "/disk", true);
  if (device.path().empty()) GTEST_SKIP() << "no loop device could be set up";
  TempDir folder;
  const ReadOnlyMount ext4(device.path(), folder.path());
  if (!ext4.mounted()) GTEST_SKIP() << "ext4 could not be mounted from the loop device";
  ASSERT_GT(CacheUpToTheLink(folder.path()), static_cast<std::size_t>(kFilesEachSide));
  work.WriteFile("stalled", "");

  const WarmLockTable warm;  // the engine takes over long before the link
  const StallCase cases[] = {{"rings", false}, {"lanes", true}};
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An emulator has no io_uring, so its runs take the lanes anyway; and a seccomp filter there
    // would filter the emulator's own calls.
    if (c.deny_io_uring && *kEmulatorName) continue;
    RunOptions options;
    options.directory = folder.path();
    options.deny_io_uring = c.deny_io_uring;
    options.timeout_seconds = 10;
    options.binary = BOMSCAN_SEQUENTIAL_BINARY;
    const TimedRun one_by_one = RunIn(disk, options);
    ASSERT_FALSE(one_by_one.hung) << "the one-by-one run waited for the disk";
    ASSERT_EQ(one_by_one.result.exit_status, 1);
    ASSERT_NE(one_by_one.result.output.find("dangling: EInOutError: File not found"),
              std::string::npos);
    options.binary = ProgramUnderTest();
    const TimedRun batched = RunIn(disk, options);
    EXPECT_FALSE(batched.hung) << "the batched run waited for the disk";
    EXPECT_EQ(batched.result.output, one_by_one.result.output);
    EXPECT_EQ(batched.result.exit_status, one_by_one.result.exit_status);
    EXPECT_LT(Ms(batched.took), 2 * Ms(one_by_one.took) + 500);
    if (batched.hung) break;  // the daemon is gone, and with it the disk
  }
  unlink(flag.c_str());
}

}  // namespace
}  // namespace bomscan::testing
