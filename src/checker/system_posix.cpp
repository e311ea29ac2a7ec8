// The operating system as the checker sees it, on POSIX: the listing, the existence test and
// the probes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "checker/system.h"
#include "probe/bom_probe.h"

namespace bomscan {
namespace {

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

class PosixDirectorySearch final : public DirectorySearch {
 public:
  PosixDirectorySearch() : directory_(opendir(".")) {}
  ~PosixDirectorySearch() override {
    if (directory_ != nullptr) closedir(directory_);
  }
  PosixDirectorySearch(const PosixDirectorySearch&) = delete;
  PosixDirectorySearch& operator=(const PosixDirectorySearch&) = delete;

  bool Next(ListedFile& file) override {
    if (directory_ == nullptr) return false;
    // A failing readdir ends the listing early, like its end.
    while (const dirent* entry = readdir(directory_)) {
      if (IsListed(*entry)) {
        file = {entry->d_name, last_is_link_};
        return true;
      }
    }
    return false;
  }

 private:
  bool IsListed(const dirent& entry) {
    if (IsDotOrDotDot(entry.d_name)) return false;
    last_is_link_ = false;
    switch (entry.d_type) {
      case DT_REG:
        return true;
      case DT_LNK:
        last_is_link_ = true;
        return TargetIsFile(entry.d_name);
      case DT_UNKNOWN:
        return IsFileOrLinkToFile(entry.d_name);
      default:  // directories, FIFOs, sockets and devices
        return false;
    }
  }

  // For file systems whose listing does not give the type.
  bool IsFileOrLinkToFile(const char* name) {
    struct stat status;
    if (fstatat(dirfd(directory_), name, &status, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (!S_ISLNK(status.st_mode)) return S_ISREG(status.st_mode);
    last_is_link_ = true;
    return TargetIsFile(name);
  }

  bool TargetIsFile(const char* name) const {
    struct stat status;
    // A dangling or looping link, or one we may not inspect, is listed: its probe says why.
    if (fstatat(dirfd(directory_), name, &status, 0) != 0) return true;
    return S_ISREG(status.st_mode);
  }

  DIR* directory_;
  bool last_is_link_ = false;
};

class PosixSystem final : public System {
 public:
  bool FileExists(const char* path) override {
    struct stat status;
    if (stat(path, &status) == 0) return !S_ISDIR(status.st_mode);
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
      case ENAMETOOLONG:
      case EINVAL:
        return false;
      default:
        // A link that cannot be followed still exists; the probe then reports the real error.
        return lstat(path, &status) == 0 && !S_ISDIR(status.st_mode);
    }
  }

  bool FileHasBOM(const char* name) override { return bomscan::FileHasBOM(name); }

  bool ListedFileHasBOM(const ListedFile& file) override { return bomscan::ListedFileHasBOM(file); }

  void ThrowUnlessNoLongerAFile(const ListedFile& file, ProbeStep step, int error) override {
    bomscan::ThrowUnlessNoLongerAFile(file, step, error);
  }

  std::unique_ptr<DirectorySearch> SearchWorkingDirectory() override {
    return std::make_unique<PosixDirectorySearch>();
  }

  std::unique_ptr<BatchProbe> OpenBatchProbe() override { return bomscan::OpenBatchProbe(); }

  std::unique_ptr<EngineOpening> StartBatchProbe() override { return bomscan::StartBatchProbe(); }
};

}  // namespace

std::unique_ptr<System> OpenSystem() { return std::make_unique<PosixSystem>(); }

std::string_view LastPathComponent(std::string_view path) {
  const std::size_t separator = path.rfind('/');
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace bomscan
