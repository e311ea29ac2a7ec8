// A FUSE file system of the tests' own (tests/helpers/slow_fs.py), whose files may open slowly,
// never, or fail, and runs of the tool in it, timed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {

using Clock = std::chrono::steady_clock;

/// How the file system is mounted.
struct MountFlags {
  bool cached = false;      ///< the kernel keeps what its lookups found for a minute
  bool direct_io = false;   ///< every read goes to the daemon, past the kernel's cache
  std::string stall_while;  ///< when set, every read waits for as long as this file exists
};

/// The file system of tests/helpers/slow_fs.py, mounted for the life of the object.
class SlowMount {
 public:
  /// Each file as slow_fs.py takes it; with a log, what the file system was asked is written
  /// there.
  explicit SlowMount(const std::vector<std::string>& files, const std::string& log = "",
                     MountFlags flags = {});
  ~SlowMount();
  SlowMount(const SlowMount&) = delete;
  SlowMount& operator=(const SlowMount&) = delete;

  /// Ends the daemon at once, which fails whatever it was asked and frees whoever waits on it;
  /// the mount is taken down all the same.
  void Kill();

  /// True while the file system is mounted.
  bool Mounted() const;

  /// The folder it is mounted on.
  const std::string& path() const { return dir_.path(); }

 private:
  bool Alive();

  TempDir dir_;
  pid_t pid_ = -1;
};

/// Why FUSE cannot be used here; empty when it can.
std::string FuseMissing();

/// True where fusectl is mounted on /sys/fs/fuse/connections, which lists every FUSE connection.
bool FuseConnectionsVisible();

/// Milliseconds, as a failure prints them.
long long Ms(Clock::duration duration);

/// A run of a program in a mount, and how long it took.
struct TimedRun {
  RunResult result;
  Clock::duration took{};
  bool hung = false;  ///< still running at the limit: the daemon was killed so that it could end
};

/// Runs the program of options in the mount's folder, or in options.directory where that is
/// set; during, when given, acts on the running process. A run still going after
/// options.timeout_seconds is hung, and frees itself by killing the mount's daemon.
TimedRun RunIn(SlowMount& mount, RunOptions options,
               const std::function<void(ToolProcess&)>& during = {});

/// RunIn with binary's output on a pipe.
TimedRun RunIn(SlowMount& mount, const char* binary, int limit_seconds,
               const std::function<void(ToolProcess&)>& during = {});

/// A name of 38 characters numbered i, which the listing gives in the order of the numbers.
std::string LongName(int i);

/// count plain files under long names, some given forms of their own.
std::vector<std::string> LongNamedFiles(int count, const std::map<int, std::string>& forms);

/// Expects that every name the file system's log says it was asked was listed.
void ExpectOnlyListedNamesAsked(const std::string& log, int count);

/// Expects that the file system's log shows no open of a long-named file numbered past last.
void ExpectNoOpenPast(const std::string& log, int last);

}  // namespace bomscan::testing
