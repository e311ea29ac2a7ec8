// How long an open may wait, on Windows.
#include "engine/file_system.h"

namespace bomscan {

// The Windows build has no helper process to move a waiting open to, so every drive, a share's
// too, is probed in the run's own process, and this asks nothing of the drive. It has no ring
// either, and a read on it cannot be asked to take only what the cache holds.
FolderFileSystem LookAtFileSystem(const char* /*directory*/) {
  return {OpenWait::kBrief, FileReads::kUnknown};
}

// Windows has no ring, whose opens would break an oplock where the one-by-one probe's does not.
bool LeasesHeldOn(const char* /*directory*/) { return false; }

// The look is made at once.
LeaseCheck::LeaseCheck(const char* directory) : leased_(LeasesHeldOn(directory)) {}
LeaseCheck::~LeaseCheck() = default;
bool LeaseCheck::Done() { return true; }
bool LeaseCheck::Leased() { return leased_; }

}  // namespace bomscan
