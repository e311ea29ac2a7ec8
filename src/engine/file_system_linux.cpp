// Which file systems may hold an open, on Linux: the kind that statfs names, and for an overlay
// the kinds of its layers, which its mount's options in /proc/self/mountinfo name.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/file_system.h"

namespace bomscan {
namespace {

// The kernel stacks file systems two deep at most; deeper than this is not believed.
constexpr int kMostLayersDeep = 4;

enum class Opens { kLocal, kMayWait, kStacked };

Opens OpensOf(unsigned long type) {
  switch (type) {
    case AFS_FS_MAGIC:
    case AFS_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case V9FS_MAGIC:
    // Stacked over a folder that no mount's options name.
    case ECRYPTFS_SUPER_MAGIC:
      return Opens::kMayWait;
    case OVERLAYFS_SUPER_MAGIC:
      return Opens::kStacked;
    default:
      return Opens::kLocal;
  }
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Undoes mountinfo's escapes: a blank is written \040, a backslash \134.
std::string UndoOctal(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && IsOctal(text[i + 1]) && IsOctal(text[i + 2]) &&
        IsOctal(text[i + 3])) {
      plain += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                 (text[i + 3] - '0'));
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// Splits an old-style lowerdir list at the colons that no backslash escapes, and undoes those
// escapes; the empty pieces between data-only layers are dropped.
void AddLowerList(std::string_view list, std::vector<std::string>& layers) {
  std::string layer;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == '\\' && i + 1 < list.size()) {
      layer += list[++i];
    } else if (list[i] == ':') {
      if (!layer.empty()) layers.push_back(layer);
      layer.clear();
    } else {
      layer += list[i];
    }
  }
  if (!layer.empty()) layers.push_back(layer);
}

// Reads all of a small file of the kernel's; empty when it cannot.
std::string ReadAll(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char bytes[16384];
  for (;;) {
    const ssize_t count = read(fd, bytes, sizeof bytes);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(bytes, static_cast<std::size_t>(count));
  }
  close(fd);
  return text;
}

// The super block's options of the overlay mounted as device, from one mountinfo line:
// "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS".
bool OverlayOptions(std::string_view line, std::string_view device, std::string_view& options) {
  std::size_t at = 0;
  for (int field = 0; field < 2; ++field) at = line.find(' ', at) + 1;
  if (at == 0 || line.substr(at, device.size()) != device ||
      line.substr(at + device.size(), 1) != " ") {
    return false;
  }
  const std::size_t tags_end = line.find(" - overlay ", at);
  if (tags_end == std::string_view::npos) return false;
  const std::size_t source = tags_end + std::string_view(" - overlay ").size();
  const std::size_t super = line.find(' ', source);
  if (super == std::string_view::npos) return false;
  options = line.substr(super + 1);
  return true;
}

// The layers of the overlay that directory is in; empty when its mount cannot be found.
std::vector<std::string> LayersOf(const char* directory) {
  struct stat status;
  if (stat(directory, &status) != 0) return {};
  const std::string device =
      std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
  const std::string mounts = ReadAll("/proc/self/mountinfo");
  std::string_view rest = mounts;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::string_view options;
    if (OverlayOptions(line, device, options)) return OverlayLayers(options);
  }
  return {};
}

bool MayWait(const char* directory, int depth) {
  struct statfs file_system;
  if (statfs(directory, &file_system) != 0) return true;
  const Opens opens = OpensOf(static_cast<unsigned long>(file_system.f_type));
  if (opens != Opens::kStacked) return opens == Opens::kMayWait;
  // An overlay opens each file on the layer that holds it, in the thread that opens it.
  if (depth == kMostLayersDeep) return true;
  const std::vector<std::string> layers = LayersOf(directory);
  if (layers.empty()) return true;
  for (const std::string& layer : layers) {
    if (MayWait(layer.c_str(), depth + 1)) return true;
  }
  return false;
}

}  // namespace

bool OpensMayWait(const char* directory) { return MayWait(directory, 0); }

std::vector<std::string> OverlayLayers(std::string_view options) {
  std::vector<std::string> layers;
  // A comma within a value is written \054, so every comma ends an option.
  while (!options.empty()) {
    const std::size_t end = options.find(',');
    const std::string_view option = options.substr(0, end);
    options = end == std::string_view::npos ? std::string_view() : options.substr(end + 1);
    const std::size_t equals = option.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = option.substr(0, equals);
    const std::string value = UndoOctal(option.substr(equals + 1));
    if (key == "lowerdir") {
      AddLowerList(value, layers);
    } else if ((key == "upperdir" || key == "lowerdir+" || key == "datadir+") && !value.empty()) {
      layers.push_back(value);
    }
  }
  return layers;
}

}  // namespace bomscan
