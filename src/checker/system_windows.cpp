// The operating system as the checker sees it, on Windows: the listing under literal paths, the
// existence test and the probes.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "checker/literal_path.h"
#include "checker/system.h"
#include "probe/bom_probe.h"
#include "support/wide_text.h"

namespace bomscan {
namespace {

bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

class WindowsDirectorySearch final : public DirectorySearch {
 public:
  WindowsDirectorySearch() : search_(FindFirstFileW(L"*.*", &entry_)) {}
  ~WindowsDirectorySearch() override {
    if (search_ != INVALID_HANDLE_VALUE) FindClose(search_);
  }
  WindowsDirectorySearch(const WindowsDirectorySearch&) = delete;
  WindowsDirectorySearch& operator=(const WindowsDirectorySearch&) = delete;

  bool Next(ListedFile& file) override {
    if (search_ == INVALID_HANDLE_VALUE) return false;
    // The first entry came with FindFirstFileW; a failing step ends the listing, like its end.
    bool found = first_ || FindNextFileW(search_, &entry_);
    first_ = false;
    while (found && IsDirectory(entry_.dwFileAttributes)) found = FindNextFileW(search_, &entry_);
    if (!found) return false;
    name_ = NarrowWide(entry_.cFileName);
    file = {name_.c_str(), false};
    return true;
  }

 private:
  WIN32_FIND_DATAW entry_;
  HANDLE search_;
  bool first_ = true;
  std::string name_;
};

// "\\?\" and the working directory, to which an entry's name is added: Win32 takes such a path
// literally, so that reserved names (nul, con, aux.txt) and trailing dots and blanks name the
// file itself, and MAX_PATH does not apply.
std::wstring LiteralPrefixOfWorkingDirectory() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring directory(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, directory.data());
  if (length == 0 || length >= size) return {};
  directory.resize(length);
  return LiteralPrefixOf(directory);
}

// The engine's probes of the listed names under their full literal paths, as the scan's own: a
// path is kept in a slot of its own until its file's answer is taken.
class LiteralPathProbe final : public BatchProbe {
 public:
  LiteralPathProbe(const std::string& prefix, std::unique_ptr<BatchProbe> engine)
      : prefix_(prefix), paths_(engine->Capacity()), engine_(std::move(engine)) {}

  std::size_t Capacity() const override { return paths_.size(); }

  void Queue(const char* name) override {
    std::string& path = paths_[next_++ % paths_.size()];
    path.assign(prefix_).append(name);
    engine_->Queue(path.c_str());
  }

  ProbeAnswer TakeOldest(Deadline until) override { return engine_->TakeOldest(until); }

 private:
  const std::string prefix_;
  // Declared before the engine, so that they outlive it: it may read them until it is gone.
  std::vector<std::string> paths_;
  std::size_t next_ = 0;
  std::unique_ptr<BatchProbe> engine_;
};

class WindowsSystem final : public System {
 public:
  bool FileExists(const char* path) override {
    const std::wstring wide = WidenUtf8(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return !IsDirectory(attributes);
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
        return false;
      default:
        return FoundByName(wide);
    }
  }

  bool FileHasBOM(const char* name) override { return bomscan::FileHasBOM(name); }

  // Each entry under its full literal path; the name as listed is what the scan writes.
  bool ListedFileHasBOM(const ListedFile& file) override {
    const std::string path = scan_prefix_ + file.name;
    return bomscan::ListedFileHasBOM({path.c_str(), file.is_link});
  }

  void ThrowUnlessNoLongerAFile(const ListedFile& file, ProbeStep step, int error) override {
    bomscan::ThrowUnlessNoLongerAFile(file, step, error);
  }

  std::unique_ptr<BatchProbe> OpenBatchProbe() override {
    std::unique_ptr<BatchProbe> engine = bomscan::OpenBatchProbe();
    if (engine == nullptr) return nullptr;
    return std::make_unique<LiteralPathProbe>(scan_prefix_, std::move(engine));
  }

  // The working directory is taken once per scan, when its listing starts.
  std::unique_ptr<DirectorySearch> SearchWorkingDirectory() override {
    scan_prefix_ = NarrowWide(LiteralPrefixOfWorkingDirectory());
    return std::make_unique<WindowsDirectorySearch>();
  }

 private:
  // A file the system keeps locked still shows in a directory search for its own name.
  static bool FoundByName(const std::wstring& path) {
    // A wildcard would find other files than the one named; the ? of a literal path's prefix,
    // Win32's "\\?\" or the NT form "\??\" that it passes through, is none.
    std::size_t name_starts = 0;
    for (const std::wstring_view literal : {L"\\\\?\\",
                                            L"\\?"
                                            L"?\\"}) {
      if (path.rfind(literal, 0) == 0) name_starts = literal.size();
    }
    if (path.find_first_of(L"*?", name_starts) != std::wstring::npos) return false;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(path.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return !IsDirectory(entry.dwFileAttributes);
  }

  std::string scan_prefix_;
};

}  // namespace

std::unique_ptr<System> OpenSystem() { return std::make_unique<WindowsSystem>(); }

std::string_view LastPathComponent(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\:");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace bomscan
