// A FUSE file system of the tests' own, and timed runs of the tool in it.
#include "helpers/slow_mount.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

namespace bomscan::testing {

// Mounts a Python-backed FUSE file system in a temporary folder and times programs that run inside
// it. The constructor forks the daemon and waits until the mount shows up, and the destructor asks
// for a normal end before it falls back to Kill. RunIn ties a mount to a ToolProcess: when the run
// passes its limit, the daemon is killed first, so that the blocked process can end and be
// collected. The remaining helpers build numbered file names and check the daemon's log against
// the same numbering.
SlowMount::SlowMount(const std::vector<std::string>& files, const std::string& log,
                     MountFlags flags) {
  std::vector<std::string> arguments = {"/usr/bin/python3", BOMSCAN_SLOW_FS};
  if (!log.empty()) arguments.insert(arguments.end(), {"--log", log});
  if (flags.cached) arguments.push_back("--cached");
  if (flags.direct_io) arguments.push_back("--direct-io");
  if (!flags.stall_while.empty())
    arguments.insert(arguments.end(), {"--stall-while", flags.stall_while});
  arguments.push_back(dir_.path());
  arguments.insert(arguments.end(), files.begin(), files.end());
  pid_ = fork();
  if (pid_ == 0) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The wait ends early when the daemon exits, for example with 127 after a failed execv. Nothing
  // is thrown then, so Mounted() is what tells a caller whether the mount came up.
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
  while (!Mounted() && Clock::now() < give_up && Alive()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SlowMount::~SlowMount() {
  const std::string command = "fusermount -u '" + dir_.path() + "' 2>/dev/null";
  if (Mounted()) std::system(command.c_str());
  if (Alive()) kill(pid_, SIGTERM);
  // A daemon with an open that never returns does not end on its own.
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(2);
  while (Alive() && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Runs even after a clean unmount. It has to come before dir_ is destroyed, since TempDir then
  // removes the folder and all it holds.
  Kill();
}

// A mount whose daemon is gone no longer answers a stat, so it is taken down lazily.
void SlowMount::Kill() {
  if (Alive()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Not conditional on Mounted(), which is false for a dead daemon's mount because its stat fails.
  const std::string command = "fusermount -u -z '" + dir_.path() + "' 2>/dev/null";
  static_cast<void>(std::system(command.c_str()));
}

bool SlowMount::Mounted() const {
  struct stat mount, parent;
  // A mount point has another device number than its parent folder; before the mount, both lie on
  // the same device.
  return stat(dir_.path().c_str(), &mount) == 0 &&
         stat((dir_.path() + "/..").c_str(), &parent) == 0 && mount.st_dev != parent.st_dev;
}

bool SlowMount::Alive() {
  // The guard matters: with -1, waitpid would collect any child of the tests, and kill would
  // signal every process it may reach.
  if (pid_ <= 0) return false;
  if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
  // The child was collected here or, after Kill, already before. Its number may now be reused, so
  // it is forgotten.
  pid_ = -1;
  return false;
}

bool FuseConnectionsVisible() {
  constexpr unsigned long kFuseControlMagic = 0x65735543;
  struct statfs file_system;
  // statfs also succeeds on an ordinary folder at that path, so the type of the file system
  // decides.
  return statfs("/sys/fs/fuse/connections", &file_system) == 0 &&
         static_cast<unsigned long>(file_system.f_type) == kFuseControlMagic;
}

std::string FuseMissing() {
  if (access("/dev/fuse", R_OK | W_OK) == 0 && access("/usr/bin/fusermount", X_OK) == 0 &&
      std::system("/usr/bin/python3 -c 'import fusepy' >/dev/null 2>&1") == 0) {
    return "";
  }
  return "needs /dev/fuse, fusermount and python3-fusepy (apt-get install fuse3 python3-fusepy)";
}

long long Ms(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

TimedRun RunIn(SlowMount& mount, RunOptions options,
               const std::function<void(ToolProcess&)>& during) {
  // "." is the default of RunOptions, so it counts as not set.
  if (options.directory == ".") options.directory = mount.path();
  TimedRun run;
  const Clock::time_point start = Clock::now();
  ToolProcess tool(options);
  if (during) during(tool);
  const bool ended = tool.WaitForEnd();
  run.took = Clock::now() - start;
  if (!ended) {
    run.hung = true;
    // Must precede Finish, which waits without limit after its SIGKILL: a process stuck in a
    // request to the daemon may not die until that request fails.
    mount.Kill();
  }
  run.result = tool.Finish();
  return run;
}

TimedRun RunIn(SlowMount& mount, const char* binary, int limit_seconds,
               const std::function<void(ToolProcess&)>& during) {
  RunOptions options;
  options.binary = binary;
  options.timeout_seconds = limit_seconds;
  return RunIn(mount, options, during);
}

std::string LongName(int i) {
  std::string number = std::to_string(i);
  // Pads to four digits, so 7 ends in "0007" and names sort by number. i must lie between 0 and
  // 9999.
  return "a-name-of-thirty-eight-characters-" + std::string(4 - number.size(), '0') + number;
}

std::vector<std::string> LongNamedFiles(int count, const std::map<int, std::string>& forms) {
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(LongName(i) + "=" + (forms.count(i) != 0 ? forms.at(i) : "plain"));
  }
  return files;
}

void ExpectOnlyListedNamesAsked(const std::string& log, int count) {
  std::set<std::string> listed;
  for (int i = 0; i < count; ++i) listed.insert(LongName(i));
  std::ifstream lines(log);
  std::string what, name;
  // Takes the first word as the operation and the rest of the line as the name, so names may hold
  // blanks.
  while (lines >> what && std::getline(lines >> std::ws, name)) {
    EXPECT_EQ(listed.count(name), 1u) << what << " of a name never listed: " << name;
  }
}

void ExpectNoOpenPast(const std::string& log, int last) {
  // The prefix is the long name without its four digits; "0012" after it is read as 12 and
  // compared with last.
  const std::string prefix = LongName(0).substr(0, LongName(0).size() - 4);
  std::ifstream lines(log);
  std::string what, name;
  while (lines >> what && std::getline(lines >> std::ws, name)) {
    if (what != "open" || name.rfind(prefix, 0) != 0) continue;
    if (std::stoi(name.substr(prefix.size())) <= last) continue;
    ADD_FAILURE() << "opened past the end: " << name;
    // One failure is enough; a long overrun would otherwise report every further open.
    return;
  }
}

}  // namespace bomscan::testing
