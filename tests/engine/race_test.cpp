// Files that change between the listing and the probe, as other processes may make them change,
// in scans run in the test's own process through the real system, one by one, through one ring
// and over lanes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "checker/checker.h"
#include "helpers/blocked_writer.h"
#include "helpers/expected_output.h"
#include "helpers/loop_device.h"
#include "helpers/slow_mount.h"
#include "helpers/temp_dir.h"

namespace bomscan::testing {
namespace {

// Collects the text; as a screen it is brought up to date at every chance the scan gives.
class TextConsole final : public Console {
 public:
  explicit TextConsole(bool screen = false) : screen_(screen) {}
  void Write(std::string_view text) override { text_.append(text); }
  void WriteLine(std::string_view text) override { text_.append(text).append("\n"); }
  void SetTextAttribute(TextAttribute) override {}
  void ReadLine() override {}
  void Flush() override {}
  bool IsInteractive() const override { return screen_; }
  Deadline ScreenDue() const override {
    return screen_ ? Deadline::After(std::chrono::milliseconds(50)) : Deadline::Never();
  }
  const std::string& text() const { return text_; }

 private:
  bool screen_;
  std::string text_;
};

struct ScanOutcome {
  std::string text;
  int status = -1;
  bool timed_out = false;
};

// Runs scan in a child process, so that a scan that hangs fails the test within the limit
// instead of holding it; the child's text and exit status come back.
ScanOutcome RunLimited(const std::function<int(std::string&)>& scan, int limit_seconds = 30) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::string text;
    const int status = scan(text);
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = write(pipe_fds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(status);
  }
  close(pipe_fds[1]);
  ScanOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{pipe_fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      outcome.timed_out = true;
      kill(child, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    outcome.text.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
  return outcome;
}

// How a raced scan probes its files: one by one, through one ring, or spread over two lanes of
// threads from the first file on.
enum class Probes { kOneByOne, kRing, kLanes };

std::string Describe(Probes probes) {
  switch (probes) {
    case Probes::kOneByOne:
      return "one by one";
    case Probes::kRing:
      return "through one ring";
    default:
      return "over lanes";
  }
}

// The real system, one file at a time or through the engine, but the victim is changed once, right
// before the probe that takes it first.
class RacedSystem final : public System {
 public:
  RacedSystem(std::string victim, std::function<void(const std::string&)> change, Probes probes)
      : victim_(std::move(victim)), change_(std::move(change)), probes_(probes) {}
  bool FileExists(const char* path) override { return real_->FileExists(path); }
  bool FileHasBOM(const char* name) override {
    ChangeIfVictim(name);
    return real_->FileHasBOM(name);
  }
  bool ListedFileHasBOM(const ListedFile& file) override {
    ChangeIfVictim(file.name);
    return real_->ListedFileHasBOM(file);
  }
  void ThrowUnlessNoLongerAFile(const ListedFile& file, ProbeStep step, int error) override {
    real_->ThrowUnlessNoLongerAFile(file, step, error);
  }
  std::unique_ptr<DirectorySearch> SearchWorkingDirectory() override {
    return real_->SearchWorkingDirectory();
  }
  std::unique_ptr<BatchProbe> OpenBatchProbe() override {
    if (probes_ == Probes::kOneByOne) return nullptr;
    class RacedBatches final : public BatchProbe {
     public:
      RacedBatches(RacedSystem& system, std::unique_ptr<BatchProbe> real)
          : system_(system), real_(std::move(real)) {}
      std::size_t Capacity() const override { return real_->Capacity(); }
      void Queue(const char* name) override {
        system_.ChangeIfVictim(name);
        real_->Queue(name);
      }
      ProbeAnswer TakeOldest(Deadline until) override { return real_->TakeOldest(until); }

     private:
      RacedSystem& system_;
      std::unique_ptr<BatchProbe> real_;
    };
    const unsigned lanes = probes_ == Probes::kLanes ? 2 : 1;
    std::unique_ptr<BatchProbe> real = bomscan::OpenBatchProbe(lanes, 0);
    if (real == nullptr) return nullptr;
    return std::make_unique<RacedBatches>(*this, std::move(real));
  }

 private:
  void ChangeIfVictim(const char* name) {
    if (changed_ || victim_ != name) return;
    changed_ = true;
    change_(name);
  }

  std::unique_ptr<System> real_ = OpenSystem();
  bool changed_ = false;
  std::string victim_;
  std::function<void(const std::string&)> change_;
  Probes probes_;
};

// Three plain files, in the order the listing gives them.
std::vector<std::string> MakeThreeFiles(const TempDir& dir) {
  for (const char* name : {"a", "b", "c"}) dir.WriteFile(name, "plain");
  std::vector<std::string> order;
  for (const std::string& name : dir.ListingOrder()) {
    if (name[0] != '.') order.push_back(name);
  }
  return order;
}

// Two plain files and, made between them, an entry that make_middle makes, which the listing
// gives second, in the listing's order. Each file system orders a folder its own way (tmpfs
// the newest first, ext4 by a hash of the name), so names are tried until it does.
std::vector<std::string> MakeThreeAroundOne(
    const TempDir& dir, const std::function<void(const std::string&)>& make_middle) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string suffix = std::to_string(attempt);
    const std::string middle = "b" + suffix;
    dir.WriteFile("a" + suffix, "plain");
    make_middle(middle);
    dir.WriteFile("c" + suffix, "plain");
    std::vector<std::string> order;
    for (const std::string& name : dir.ListingOrder()) {
      if (name[0] != '.') order.push_back(name);
    }
    if (order.size() == 3 && order[1] == middle) return order;
    for (const std::string& name : order) unlink(dir.Path(name).c_str());
  }
  ADD_FAILURE() << "no names that the listing gives around the middle one";
  return {"", "", ""};
}

// A scan of dir in a child process, in which the victim is changed right before its probe.
ScanOutcome RaceScan(const TempDir& dir, const std::string& victim,
                     const std::function<void(const std::string&)>& change, Probes probes,
                     bool screen) {
  return RunLimited([&](std::string& text) {
    if (chdir(dir.path().c_str()) != 0) return 99;
    RacedSystem system(victim, change, probes);
    TextConsole console(screen);
    Checker run{system, console, ".", 0};
    const int status = RunChecker(run, "");
    text = console.text();
    return status;
  });
}

struct RaceCase {
  std::string name;
  std::function<void(const std::string&)> change;
  std::string answer;  // the victim's line after its name
  bool completes;
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }

class ChangedBeforeProbeTest : public ::testing::TestWithParam<RaceCase> {
 protected:
  void RunRace(Probes probes, bool screen);
};

// The second file listed is changed after the listing has named it and before it is opened, on
// every probe path (where this kernel batches at all), for a pipe and for a screen. No change
// may hold the scan.
TEST_P(ChangedBeforeProbeTest, GivesTheFailureLineOrTheNewAnswer) {
  for (const Probes probes : {Probes::kOneByOne, Probes::kRing, Probes::kLanes}) {
    for (const bool screen : {false, true}) {
      SCOPED_TRACE(Describe(probes) + (screen ? ", on a screen" : ", redirected"));
      RunRace(probes, screen);
    }
  }
}

void ChangedBeforeProbeTest::RunRace(Probes probes, bool screen) {
  TempDir dir;
  const std::vector<std::string> order = MakeThreeFiles(dir);
  const ScanOutcome outcome = RaceScan(dir, order[1], GetParam().change, probes, screen);
  ASSERT_FALSE(outcome.timed_out) << "the scan hung";

  std::string expected = kHeader + "\n" + order[0] + ": No BOM is present.\n" + order[1] + ": " +
                         GetParam().answer + "\n";
  if (GetParam().completes) {
    expected += order[2] + ": No BOM is present.\n" + ExpectedSummary(3, 0, "0");
  }
  EXPECT_EQ(outcome.text, expected);
  EXPECT_EQ(outcome.status, GetParam().completes ? 0 : 1);
}

void Replace(const std::string& name, const std::function<int(const char*)>& make) {
  ASSERT_EQ(unlink(name.c_str()), 0);
  ASSERT_EQ(make(name.c_str()), 0);
}

// A FIFO in the file's place whose writer holds it open and writes nothing: the scan's process
// holds that end itself, which it keeps until it ends.
int FifoHeldOpen(const char* path) {
  if (mkfifo(path, 0644) != 0) return -1;
  return open(path, O_RDWR | O_NONBLOCK) >= 0 ? 0 : -1;
}

// A FIFO in the file's place whose writer waits in its open, then writes the mark.
int FifoWriterOfTheMark(const char* path) {
  if (mkfifo(path, 0644) != 0) return -1;
  std::thread([fifo = std::string(path)] {
    // The scan may close the FIFO before the mark is written: that must not end the scan's
    // process with SIGPIPE, which goes to the thread that writes.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0 && write(fd, kMarked.data(), 3) == 3) pause();
  }).detach();
  return 0;
}

// A socket bound in the file's place, as anyone who may write the folder can bind one.
int BoundSocket(const char* path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  return fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0
                                                                                               : -1;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedBeforeProbeTest,
    ::testing::Values(
        RaceCase{"Removed", [](const std::string& n) { ASSERT_EQ(unlink(n.c_str()), 0); },
                 "EInOutError: File not found", false},
        RaceCase{
            "ReplacedByFifo",
            [](const std::string& n) { Replace(n, [](const char* p) { return mkfifo(p, 0644); }); },
            "No BOM is present.", true},
        RaceCase{"ReplacedByFifoHeldOpen", [](const std::string& n) { Replace(n, FifoHeldOpen); },
                 "No BOM is present.", true},
        RaceCase{"ReplacedByFifoWriterOfTheMark",
                 [](const std::string& n) { Replace(n, FifoWriterOfTheMark); },
                 "No BOM is present.", true},
        RaceCase{"ReplacedBySocket", [](const std::string& n) { Replace(n, BoundSocket); },
                 "No BOM is present.", true},
        RaceCase{
            "ReplacedByDirectory",
            [](const std::string& n) { Replace(n, [](const char* p) { return mkdir(p, 0755); }); },
            "No BOM is present.", true},
        RaceCase{
            "ReplacedByLinkLoop",
            [](const std::string& n) { Replace(n, [](const char* p) { return symlink(p, p); }); },
            "EInOutError: I/O error 40", false}),
    [](const auto& info) { return info.param.name; });

// A terminal put in a file's place, whose read the kernel would park until someone types: no
// probe reads it, so none waits on it. Making the device (an unused virtual console) needs root
// and a kernel that has them.
TEST(ChangedBeforeProbeTest, ATerminalInAFilesPlaceHoldsNoScan) {
  const dev_t terminal = makedev(4, 63);
  TempDir probe_dir;
  const std::string node = probe_dir.Path("tty");
  if (mknod(node.c_str(), S_IFCHR | 0600, terminal) != 0) {
    GTEST_SKIP() << "making a device node needs root";
  }
  const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  char byte;
  const bool waits = fd >= 0 && read(fd, &byte, 1) < 0 && errno == EAGAIN;
  if (fd >= 0) close(fd);
  if (!waits) GTEST_SKIP() << "this kernel has no virtual console 63 to read";
  for (const auto& [probes, screen] :
       {std::pair(Probes::kRing, false), std::pair(Probes::kRing, true),
        std::pair(Probes::kLanes, false)}) {
    SCOPED_TRACE(Describe(probes) + (screen ? ", on a screen" : ", redirected"));
    TempDir dir;
    const std::vector<std::string> order = MakeThreeFiles(dir);
    const auto to_terminal = [&](const std::string& name) {
      unlink(name.c_str());
      mknod(name.c_str(), S_IFCHR | 0600, terminal);
    };
    const ScanOutcome outcome = RaceScan(dir, order[1], to_terminal, probes, screen);
    ASSERT_FALSE(outcome.timed_out) << "the scan hung";
    EXPECT_EQ(outcome.text, kHeader + "\n" + order[0] + ": No BOM is present.\n" + order[1] +
                                ": No BOM is present.\n" + order[2] + ": No BOM is present.\n" +
                                ExpectedSummary(3, 0, "0"));
    EXPECT_EQ(outcome.status, 0);

    // A run that ends early, on a dangling link, with the terminal in the window.
    TempDir ending;
    const std::vector<std::string> around_link = MakeThreeAroundOne(
        ending, [&](const std::string& name) { ending.MakeSymlink("nowhere", name); });
    const ScanOutcome ended = RaceScan(ending, around_link[2], to_terminal, probes, screen);
    ASSERT_FALSE(ended.timed_out) << "the engine's teardown hung";
    EXPECT_EQ(ended.text, kHeader + "\n" + around_link[0] + ": No BOM is present.\n" +
                              around_link[1] + ": EInOutError: File not found\n");
    EXPECT_EQ(ended.status, 1);
  }
}

// A block device put in a file's place passes every type test of the ring. On tmpfs its open
// with O_DIRECT takes it and the read of three bytes then fails, where the one-by-one probe
// reads the device's mark; a device whose reads fail is no regular file, of which that probe
// says it has no mark. On tmpfs and on the suite's own file system alike. Loop devices, and a
// tmpfs that allows devices, need root.
TEST(ChangedBeforeProbeTest, ABlockDeviceInAFilesPlaceAnswersAsOneByOne) {
  TempDir backing;
  backing.WriteFile("marked", kMarked + std::string(4096, 'x'));
  const LoopDevice marked(backing.Path("marked"));
  if (marked.path().empty()) GTEST_SKIP() << "no loop device could be set up (losetup needs root)";
  if (!FuseMissing().empty()) GTEST_SKIP() << FuseMissing();
  SlowMount failing({"failing=" + std::string(4096, 'x') + "+read!EIO"});
  ASSERT_TRUE(failing.Mounted()) << "the FUSE file system did not mount";
  const LoopDevice unreadable(failing.path() + "/failing");
  ASSERT_FALSE(unreadable.path().empty()) << "no loop device over the FUSE file";
  TempDir in_memory;
  ASSERT_EQ(::mount("devices", in_memory.path().c_str(), "tmpfs", 0, nullptr), 0);
  const std::pair<const LoopDevice*, const char*> devices[] = {{&marked, "BOM is present."},
                                                               {&unreadable, "No BOM is present."}};
  for (const auto& [device, answer] : devices) {
    struct stat status;
    ASSERT_EQ(stat(device->path().c_str(), &status), 0);
    const auto to_device = [&](const std::string& name) {
      Replace(name, [&](const char* p) { return mknod(p, S_IFBLK | 0600, status.st_rdev); });
    };
    for (const bool on_tmpfs : {true, false}) {
      for (const Probes probes : {Probes::kOneByOne, Probes::kRing, Probes::kLanes}) {
        SCOPED_TRACE(device->path() + (on_tmpfs ? " on tmpfs, " : " in the suite's folder, ") +
                     Describe(probes));
        const TempDir dir = on_tmpfs ? TempDir(in_memory.path()) : TempDir();
        const std::vector<std::string> order = MakeThreeFiles(dir);
        const ScanOutcome outcome = RaceScan(dir, order[1], to_device, probes, false);
        ASSERT_FALSE(outcome.timed_out) << "the scan hung";
        const bool mark = answer == std::string("BOM is present.");
        EXPECT_EQ(outcome.text, kHeader + "\n" + order[0] + ": No BOM is present.\n" + order[1] +
                                    ": " + answer + "\n" + order[2] + ": No BOM is present.\n" +
                                    ExpectedSummary(3, mark ? 1 : 0, mark ? "33.3" : "0"));
        EXPECT_EQ(outcome.status, 0);
      }
    }
  }
  umount2(in_memory.path().c_str(), MNT_DETACH);
}

// The whole text of a scan of three files of which none is marked.
std::string ThreeWithoutTheMark(const std::vector<std::string>& order) {
  return kHeader + "\n" + order[0] + ": No BOM is present.\n" + order[1] +
         ": No BOM is present.\n" + order[2] + ": No BOM is present.\n" +
         ExpectedSummary(3, 0, "0");
}

// What is left to read from a descriptor that does not block.
std::string Left(int fd) {
  char left[64];
  const ssize_t count = read(fd, left, sizeof left);
  return std::string(left, static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
}

// A terminal put in a file's place, bound over it, whose input holds the mark and more: every
// probe path answers as for no regular file and leaves the input whole. Binding needs root.
TEST(ChangedBeforeProbeTest, ATerminalInAFilesPlaceGivesUpNoByte) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  // The terminal's other side stays open, so that its input is kept between the runs.
  const int held = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  {
    TempDir probe_dir;
    probe_dir.WriteFile("file", "plain");
    const std::string probe = probe_dir.Path("file");
    if (mount(terminal.c_str(), probe.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      close(held);
      close(master);
      GTEST_SKIP() << "binding a terminal over a file needs root";
    }
    umount2(probe.c_str(), MNT_DETACH);
  }
  const std::string input = "\xEF\xBB\xBFx\n";
  for (const Probes probes : {Probes::kOneByOne, Probes::kRing, Probes::kLanes}) {
    SCOPED_TRACE(Describe(probes));
    ASSERT_EQ(write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    TempDir dir;
    const std::vector<std::string> order = MakeThreeFiles(dir);
    const auto to_terminal = [&](const std::string& name) {
      mount(terminal.c_str(), name.c_str(), nullptr, MS_BIND, nullptr);
    };
    const ScanOutcome outcome = RaceScan(dir, order[1], to_terminal, probes, false);
    umount2(dir.Path(order[1]).c_str(), MNT_DETACH);
    ASSERT_FALSE(outcome.timed_out) << "the scan hung";
    EXPECT_EQ(outcome.text, ThreeWithoutTheMark(order));
    EXPECT_EQ(Left(held), input) << "the terminal's input was taken";
  }
  close(held);
  close(master);
}

// A FIFO put in a file's place whose buffer holds the mark and more: no probe path takes a byte.
TEST(ChangedBeforeProbeTest, AFifoInAFilesPlaceGivesUpNoByte) {
  const std::string input = "\xEF\xBB\xBFx";
  for (const Probes probes : {Probes::kOneByOne, Probes::kRing, Probes::kLanes}) {
    SCOPED_TRACE(Describe(probes));
    TempDir side;
    const std::string fifo = side.Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(write(held, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    TempDir dir;
    const std::vector<std::string> order = MakeThreeFiles(dir);
    const auto to_fifo = [&](const std::string& name) { rename(fifo.c_str(), name.c_str()); };
    const ScanOutcome outcome = RaceScan(dir, order[1], to_fifo, probes, false);
    ASSERT_FALSE(outcome.timed_out) << "the scan hung";
    EXPECT_EQ(outcome.text, ThreeWithoutTheMark(order));
    EXPECT_EQ(Left(held), input) << "the FIFO's bytes were taken";
    close(held);
  }
}

struct LinkRaceCase {
  std::string name;
  bool listed_as_link;     // else the victim is a regular file when it is listed
  std::string new_target;  // in the outside folder, or an absolute path
  std::string answer;
  bool completes;
};

void PrintTo(const LinkRaceCase& c, std::ostream* out) { *out << c.name; }

class LinkChangedBeforeProbeTest : public ::testing::TestWithParam<LinkRaceCase> {};

// The second file listed is a link to a marked file outside, or a regular file. After the listing
// has named it and before it is opened it becomes a link to something else. Only a regular file
// is opened for reading: a writer waiting on the FIFO outside is never let through.
TEST_P(LinkChangedBeforeProbeTest, OpensNothingButARegularFile) {
  for (const Probes probes : {Probes::kOneByOne, Probes::kRing, Probes::kLanes}) {
    SCOPED_TRACE(Describe(probes));
    TempDir outside;
    outside.WriteFile("marked", kMarked);
    BlockedWriter writer(outside.Path("fifo"));
    TempDir dir;
    const LinkRaceCase& race = GetParam();
    const std::vector<std::string> order = MakeThreeAroundOne(dir, [&](const std::string& name) {
      if (race.listed_as_link) {
        dir.MakeSymlink(outside.Path("marked"), name);
      } else {
        dir.WriteFile(name, "plain");
      }
    });
    const std::string target =
        race.new_target[0] == '/' ? race.new_target : outside.Path(race.new_target);
    const auto retarget = [&](const std::string& name) {
      ASSERT_EQ(unlink(name.c_str()), 0);
      ASSERT_EQ(symlink(race.new_target == "self" ? name.c_str() : target.c_str(), name.c_str()),
                0);
    };

    const int previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    RacedSystem system(order[1], retarget, probes);
    TextConsole console;
    Checker run{system, console, ".", 0};
    const int status = RunChecker(run, "");
    ASSERT_EQ(fchdir(previous), 0);
    close(previous);

    std::string expected =
        kHeader + "\n" + order[0] + ": No BOM is present.\n" + order[1] + ": " + race.answer + "\n";
    const bool marked = race.answer == "BOM is present.";
    if (race.completes) {
      expected += order[2] + ": No BOM is present.\n" +
                  ExpectedSummary(3, marked ? 1 : 0, marked ? "33.3" : "0");
    }
    EXPECT_EQ(console.text(), expected);
    EXPECT_EQ(status, race.completes ? 0 : 1);
    EXPECT_FALSE(writer.Opened()) << "the FIFO was opened for reading";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LinkChangedBeforeProbeTest,
    ::testing::Values(LinkRaceCase{"LinkToFifo", true, "fifo", "No BOM is present.", true},
                      LinkRaceCase{"LinkToDevice", true, "/dev/null", "No BOM is present.", true},
                      LinkRaceCase{"LinkToDirectory", true, ".", "No BOM is present.", true},
                      LinkRaceCase{"LinkToNothing", true, "missing", "EInOutError: File not found",
                                   false},
                      LinkRaceCase{"LinkToLoop", true, "self", "EInOutError: I/O error 40", false},
                      LinkRaceCase{"FileToLinkToFifo", false, "fifo", "No BOM is present.", true},
                      LinkRaceCase{"FileToLinkToFile", false, "marked", "BOM is present.", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace bomscan::testing
