#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/batch_probe.h"

namespace bomscan {

/// One pass over the files of a directory, in the order the file system yields them.
class DirectorySearch {
 public:
  virtual ~DirectorySearch() = default;

  /// The next file's bare name, valid until the next call; nullptr once the listing has ended.
  virtual const char* Next() = 0;

  /// True when the file Next returned last is a symbolic link.
  virtual bool LastIsLink() const { return false; }
};

/// The operating system as the checker sees it.
class System {
 public:
  virtual ~System() = default;

  /// True when path names an existing entry that is not a directory.
  virtual bool FileExists(const char* path) = 0;

  /// True when the file starts with the UTF-8 byte order mark; throws EInOutError on failure.
  virtual bool FileHasBOM(const char* name) = 0;

  /// FileHasBOM for a file of the listing, a link or not; false for what is no regular file now.
  virtual bool ListedFileHasBOM(const char* name, bool is_link) = 0;

  /// The files of the working directory, directories left out; empty when it cannot be listed.
  virtual std::unique_ptr<DirectorySearch> SearchWorkingDirectory() = 0;

  /// Probes of many files of the working directory at once; nullptr where there are none.
  virtual std::unique_ptr<BatchProbe> OpenBatchProbe() { return nullptr; }
};

/// The real operating system.
std::unique_ptr<System> OpenSystem();

/// The part of path after its last separator; the whole path when it has none.
std::string_view LastPathComponent(std::string_view path);

/// Takes the user's locale for the process and returns its decimal symbol; call it at start-up.
std::string ReadDecimalSeparator();

}  // namespace bomscan
