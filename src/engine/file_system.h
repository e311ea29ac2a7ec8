// What a folder's file system says of its files: how long an open may wait (a server's, or one
// stacked over a server's), what its regular files take, and whether leases are held on them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bomscan {

/// How long an open in a folder may wait, by what answers it.
enum class OpenWait {
  kBrief,        ///< the kernel answers it from memory or a local disk
  kUntilKilled,  ///< a server may hold it, but a kill of the waiting process ends the wait
  kPastAKill,    ///< a daemon may hold it, and a kill of the waiting process does not end it
};

/// What a regular file of a folder's file system takes and a FIFO or a terminal refuses, so that a
/// ring can tell them apart within the file's one round.
enum class FileReads : unsigned char {
  kUnknown,  ///< nothing that the kind of file system tells
  kNoWait,   ///< a read that takes only what the page cache holds (RWF_NOWAIT): ext4, xfs, btrfs
  kDirect,   ///< an O_DIRECT open, whose reads are the page cache's on tmpfs
};

/// What the kind of a folder's file system says of its files.
struct FolderFileSystem {
  /// kUntilKilled on a network file system's kernel client and on eCryptfs, kPastAKill on FUSE,
  /// Coda, AFS and 9P and where it cannot be told; on an overlay, as long as on the worst mount
  /// of this namespace or any FUSE connection, and kUntilKilled at least where a layer or the FUSE
  /// connections cannot be seen from here.
  OpenWait opens = OpenWait::kPastAKill;
  FileReads reads = FileReads::kUnknown;  ///< what its regular files take that streams refuse
};

/// Looks at directory's file system once: one statfs, and on an overlay the mounts it may stack.
FolderFileSystem LookAtFileSystem(const char* directory);

/// True where a process holds a lease on a file of directory's file system, as /proc/locks
/// lists them, on any file where directory is an overlay, and where /proc/locks cannot be read.
bool LeasesHeldOn(const char* directory);

/// LeasesHeldOn, looked at while the caller goes on. On Linux the look runs in a child process:
/// the first read of /proc/locks after a pause waits for a grace period of the kernel's, several
/// milliseconds, and a thread of the run that waits so would hold the run's end.
class LeaseCheck {
 public:
  /// Starts the look at directory's file system; where no child can be had, looks at once.
  explicit LeaseCheck(const char* directory);
  /// Leaves a look still under way to end on its own.
  ~LeaseCheck();
  LeaseCheck(const LeaseCheck&) = delete;
  LeaseCheck& operator=(const LeaseCheck&) = delete;

  /// True once Leased would not wait.
  bool Done();

  /// LeasesHeldOn's answer, waiting for the look to end; true where the look failed.
  bool Leased();

 private:
  void Settle(int ended, int status);

  int child_ = -1;  // the process that looks, until its answer is taken
  bool leased_ = false;
};

/// The folders that an overlay's options, as /proc/self/mountinfo writes them, name as its
/// layers (upperdir, lowerdir, lowerdir+ and datadir+), with their escapes undone.
std::vector<std::string> OverlayLayers(std::string_view options);

}  // namespace bomscan
