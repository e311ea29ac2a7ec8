// Temporary folders of test files, removed at the end of each test.
#pragma once

#include <string>
#include <vector>

namespace bomscan::testing {

/// A fresh directory of mode 0755 (open to unprivileged runs), removed with all it holds.
class TempDir {
 public:
  TempDir();
  /// The same, made in base instead of TMPDIR or /tmp.
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The directory's absolute path.
  const std::string& path() const { return path_; }

  /// The absolute path of an entry of the directory.
  std::string Path(const std::string& name) const;

  /// Creates or replaces a file with these bytes and this mode.
  void WriteFile(const std::string& name, const std::string& bytes, unsigned mode = 0644) const;

  /// Creates a subdirectory.
  void MakeDirectory(const std::string& name) const;

  /// Creates a symbolic link name that points to target.
  void MakeSymlink(const std::string& target, const std::string& name) const;

  /// Creates a FIFO.
  void MakeFifo(const std::string& name) const;

  /// Creates a UNIX socket bound to name; it stays bound while the TempDir lives.
  void MakeSocket(const std::string& name);

  /// Copies the file at source into the directory under name, keeping it executable.
  void CopyExecutable(const std::string& source, const std::string& name) const;

  /// Every name in the directory, in the order the file system lists them.
  std::vector<std::string> ListingOrder() const;

 private:
  std::string path_;
  std::vector<int> sockets_;
};

}  // namespace bomscan::testing
