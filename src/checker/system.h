// The operating system as the checker sees it: the seam that tests drive without the disk.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "probe/bom_probe.h"

namespace bomscan {

/// One pass over the files of a directory, in the order the file system yields them.
class DirectorySearch {
 public:
  virtual ~DirectorySearch() = default;

  /// Fills file with the next entry, its name valid until the next call; false at the end.
  virtual bool Next(ListedFile& file) = 0;
};

/// The operating system as the checker sees it.
class System {
 public:
  virtual ~System() = default;

  /// True when path names an existing entry that is not a directory.
  virtual bool FileExists(const char* path) = 0;

  /// True when the file starts with the UTF-8 byte order mark; throws EInOutError on failure.
  virtual bool FileHasBOM(const char* name) = 0;

  /// FileHasBOM for an entry of the listing; false for what is no regular file by now.
  virtual bool ListedFileHasBOM(const ListedFile& file) = 0;

  /// Throws the EInOutError of an entry of the listing whose probe failed at step with error,
  /// unless it is no regular file by now: then it returns, and the entry has no mark.
  virtual void ThrowUnlessNoLongerAFile(const ListedFile& file, ProbeStep step, int error) = 0;

  /// The files of the working directory, directories left out; empty when it cannot be listed.
  virtual std::unique_ptr<DirectorySearch> SearchWorkingDirectory() = 0;

  /// Probes of many files of the working directory at once; nullptr where there are none.
  virtual std::unique_ptr<BatchProbe> OpenBatchProbe() = 0;

  /// OpenBatchProbe, settling while the scan goes on where the system can; here, at once.
  virtual std::unique_ptr<EngineOpening> StartBatchProbe() {
    return SettledOpening(OpenBatchProbe());
  }
};

/// The real operating system.
std::unique_ptr<System> OpenSystem();

/// The part of path after its last separator; the whole path when it has none.
std::string_view LastPathComponent(std::string_view path);

}  // namespace bomscan
