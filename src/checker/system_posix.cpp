#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>

#include "checker/system.h"
#include "support/bom_probe.h"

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

  std::unique_ptr<DirectorySearch> SearchWorkingDirectory() override {
    return std::make_unique<PosixDirectorySearch>();
  }

  std::unique_ptr<BatchProbe> OpenBatchProbe() override { return bomscan::OpenBatchProbe(); }
};

}  // namespace

std::unique_ptr<System> OpenSystem() { return std::make_unique<PosixSystem>(); }

std::string_view LastPathComponent(std::string_view path) {
  const std::size_t separator = path.rfind('/');
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

namespace {

// The character set of the named locale's texts.
std::string CodesetOf(const char* locale_name) {
  const locale_t locale = newlocale(LC_CTYPE_MASK, locale_name, static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return {};
  const std::string codeset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return codeset;
}

// text from codeset to UTF-8; empty when it cannot be converted.
std::string ToUtf8(const std::string& text, const std::string& codeset) {
  const iconv_t converter = iconv_open("UTF-8", codeset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return {};
  std::string in = text;
  std::string out(4 * text.size() + 4, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t from_left = in.size();
  std::size_t to_left = out.size();
  const bool converted =
      iconv(converter, &from, &from_left, &to, &to_left) != static_cast<std::size_t>(-1) &&
      iconv(converter, nullptr, nullptr, &to, &to_left) != static_cast<std::size_t>(-1);
  iconv_close(converter);
  if (!converted || from_left != 0) return {};
  out.resize(out.size() - to_left);
  return out;
}

bool IsAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The locale the environment names for the numeric category, as setlocale would take it.
std::string NumericLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

// The C locale, by any of its names: its decimal symbol is ".".
bool IsCLocale(const std::string& name) {
  return name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

}  // namespace

// Only the numeric category is taken from the environment, so that a missing locale named for
// another one (LANG, say) leaves the decimal symbol that LC_NUMERIC asks for. The C locale is
// not loaded at all: that would read locale files and character-set tables for a ".".
std::string ReadDecimalSeparator() {
  if (IsCLocale(NumericLocaleName())) return ".";
  const char* locale_name = std::setlocale(LC_NUMERIC, "");
  if (locale_name == nullptr) return ".";
  const char* point = std::localeconv()->decimal_point;
  if (point == nullptr || *point == '\0') return ".";
  // The symbol is in the locale's own character set; the output is UTF-8.
  if (IsAscii(point)) return point;
  const std::string utf8 = ToUtf8(point, CodesetOf(locale_name));
  return utf8.empty() ? "." : utf8;
}

}  // namespace bomscan
