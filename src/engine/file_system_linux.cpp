// What a folder's file system says of its files, on Linux: how long an open may wait and what
// its regular files take, by the kind that statfs names, and for an overlay's opens by the kinds
// of its layers, which its mount's options in /proc/self/mountinfo name.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "engine/file_system.h"

namespace bomscan {
namespace {

// What a file system's kind says of its opens: how long they may wait, or that the layers it
// stacks say.
struct Kind {
  OpenWait wait;
  bool stacked;
};

constexpr Kind kBriefKind{OpenWait::kBrief, false};

OpenWait Worse(OpenWait a, OpenWait b) { return a > b ? a : b; }

// A FUSE daemon's or Coda's venus's open is past a kill once the daemon has read it, and 9p's
// client waits for the server's answer to its cancel; the network clients' waits end on a kill.
Kind KindOf(unsigned long type) {
  switch (type) {
    case AFS_FS_MAGIC:
    case AFS_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:
    case V9FS_MAGIC:
      return {OpenWait::kPastAKill, false};
    case CEPH_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    // Stacked over a folder that no mount's options name.
    case ECRYPTFS_SUPER_MAGIC:
      return {OpenWait::kUntilKilled, false};
    case OVERLAYFS_SUPER_MAGIC:
      return {OpenWait::kBrief, true};
    default:
      return kBriefKind;
  }
}

// The same, by the name that mountinfo gives the kind.
Kind KindNamed(std::string_view name) {
  if (name == "fuse" || name == "fuseblk" || name.substr(0, 5) == "fuse." || name == "afs" ||
      name == "coda" || name == "9p") {
    return {OpenWait::kPastAKill, false};
  }
  if (name == "nfs" || name == "nfs4" || name == "cifs" || name == "smb3" || name == "smbfs" ||
      name == "ceph" || name == "ecryptfs") {
    return {OpenWait::kUntilKilled, false};
  }
  if (name == "overlay") return {OpenWait::kBrief, true};
  return kBriefKind;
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

// Reads all of a small file of the kernel's; nothing when it cannot be opened.
std::optional<std::string> ReadAll(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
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

// One line of /proc/self/mountinfo, as far as the kinds of opens need it:
// "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS".
struct Mount {
  std::string device;  // MAJOR:MINOR
  std::string type;
  std::string super_options;
};

// A mountinfo line's words: mountinfo writes a blank within a word as \040.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const std::size_t end = line.find(' ');
    words.push_back(line.substr(0, end));
    line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
  }
  return words;
}

// The mounts that mountinfo lists; a line that does not read as one is left out.
std::vector<Mount> MountsListed() {
  const std::string text = ReadAll("/proc/self/mountinfo").value_or("");
  std::vector<Mount> mounts;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::vector<std::string_view> words = Words(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::size_t dash = 6;
    while (dash < words.size() && words[dash] != "-") ++dash;
    if (dash + 3 >= words.size()) continue;
    mounts.push_back(
        {std::string(words[2]), std::string(words[dash + 1]), std::string(words[dash + 3])});
  }
  return mounts;
}

// The overlay mounted as the device that directory is on; mounts.size() if none is.
std::size_t OverlayOf(const std::vector<Mount>& mounts, const char* directory) {
  struct stat status;
  if (stat(directory, &status) != 0) return mounts.size();
  const std::string device =
      std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    if (mounts[i].device == device && mounts[i].type == "overlay") return i;
  }
  return mounts.size();
}

// A layer that cannot be seen from here, as a container's own root's cannot, is in another
// mount namespace, and is taken for a server's.
OpenWait WaitOfLayers(const Mount& overlay) {
  const std::vector<std::string> layers = OverlayLayers(overlay.super_options);
  if (layers.empty()) return OpenWait::kPastAKill;
  for (const std::string& layer : layers) {
    struct stat status;
    if (layer[0] != '/' || stat(layer.c_str(), &status) != 0) return OpenWait::kUntilKilled;
  }
  return OpenWait::kBrief;
}

// fusectl's magic, which <linux/magic.h> leaves out.
constexpr unsigned long kFuseControlMagic = 0x65735543;

// A FUSE mount that mountinfo does not show, one unmounted lazily or one of another mount
// namespace, may still be an overlay's layer; fusectl lists the connections of them all. Where
// it is not mounted here, as in most containers, they cannot be told.
OpenWait WaitOfFuseConnections() {
  const char* const connections = "/sys/fs/fuse/connections";
  struct statfs file_system;
  if (statfs(connections, &file_system) != 0 ||
      static_cast<unsigned long>(file_system.f_type) != kFuseControlMagic) {
    return OpenWait::kUntilKilled;
  }
  DIR* listing = opendir(connections);
  if (listing == nullptr) return OpenWait::kUntilKilled;
  OpenWait wait = OpenWait::kBrief;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') wait = OpenWait::kPastAKill;
  }
  closedir(listing);
  return wait;
}

// An overlay opens each file on the layer that holds it, in the thread that opens it. Its
// options name each layer's folder by the text it was given, which may be relative, may lead
// through a link swapped since, or to a mount since moved or covered: so the text cannot tell
// which mount a layer is. Any mount of this namespace may be one, and an overlay waits as long
// as the worst of them, another overlay's layers included, and any FUSE connection.
OpenWait WaitOfOverlay(const std::vector<Mount>& mounts) {
  OpenWait wait = WaitOfFuseConnections();
  for (const Mount& mount : mounts) {
    const Kind kind = KindNamed(mount.type);
    wait = Worse(wait, kind.stacked ? WaitOfLayers(mount) : kind.wait);
  }
  return wait;
}

// The kind that statfs says the folder is on; a daemon's where it cannot say.
Kind KindNow(const char* directory) {
  struct statfs file_system;
  if (statfs(directory, &file_system) != 0) return {OpenWait::kPastAKill, false};
  return KindOf(static_cast<unsigned long>(file_system.f_type));
}

// Their regular files have FMODE_NOWAIT; tmpfs's, an overlay's and vfat's, among others, do not,
// and refuse RWF_NOWAIT with EOPNOTSUPP. tmpfs's take O_DIRECT, and its reads are the page
// cache's.
FileReads ReadsOf(unsigned long type) {
  switch (type) {
    case BTRFS_SUPER_MAGIC:
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
      return FileReads::kNoWait;
    case TMPFS_MAGIC:
      return FileReads::kDirect;
    default:
      return FileReads::kUnknown;
  }
}

OpenWait OpensOn(Kind kind, const char* directory) {
  if (!kind.stacked) return kind.wait;
  const std::vector<Mount> mounts = MountsListed();
  if (OverlayOf(mounts, directory) == mounts.size()) return OpenWait::kPastAKill;
  return WaitOfOverlay(mounts);
}

}  // namespace

FolderFileSystem LookAtFileSystem(const char* directory) {
  struct statfs file_system;
  if (statfs(directory, &file_system) != 0) return {};
  const auto type = static_cast<unsigned long>(file_system.f_type);
  return {OpensOn(KindOf(type), directory), ReadsOf(type)};
}

// A line of /proc/locks: "ID: KIND [STATE] MODE PID MAJOR:MINOR:INODE START END", where a lease's
// or a delegation's KIND is LEASE or DELEG, and a waiter's is "-> KIND"; MAJOR and MINOR are in
// hex.
bool LeasesHeldOn(const char* directory) {
  const std::optional<std::string> read = ReadAll("/proc/locks");
  if (!read.has_value()) return true;
  const std::string& locks = *read;
  if (locks.find(" LEASE ") == std::string::npos && locks.find(" DELEG ") == std::string::npos) {
    return false;
  }
  // An overlay's files are leased on its layers' file systems too.
  struct stat status;
  if (KindNow(directory).stacked || stat(directory, &status) != 0) return true;
  char device[32];
  std::snprintf(device, sizeof device, " %02x:%02x:", major(status.st_dev), minor(status.st_dev));
  std::string_view rest = locks;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const bool lease = line.find(" LEASE ") != std::string_view::npos ||
                       line.find(" DELEG ") != std::string_view::npos;
    if (lease && line.find(device) != std::string_view::npos) return true;
  }
  return false;
}

// The child holds none of the run's descriptors, so that no reader of the run's output waits for
// its end; one that cannot close them says nothing of leases.
LeaseCheck::LeaseCheck(const char* directory) {
  const pid_t child = fork();
  if (child == 0) _exit(close_range(0, ~0u, 0) == 0 && !LeasesHeldOn(directory) ? 0 : 1);
  if (child < 0) leased_ = LeasesHeldOn(directory);
  child_ = child;
}

// A look still under way ends on its own, within a grace period of the kernel's, and a thread
// of its own reaps it then, so that no zombie of it stays while the run waits for Enter. The
// run's end does not wait for that thread.
LeaseCheck::~LeaseCheck() {
  if (child_ < 0 || Done()) return;
  const pid_t child = child_;
  try {
    std::thread([child] {
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the run's own end reaps it.
  }
}

bool LeaseCheck::Done() {
  if (child_ < 0) return true;
  int status = 0;
  const pid_t ended = waitpid(child_, &status, WNOHANG);
  if (ended == 0) return false;
  Settle(ended, status);
  return true;
}

// The look only reads /proc/locks, so this wait lasts a grace period of the kernel's at most.
bool LeaseCheck::Leased() {
  if (child_ < 0) return leased_;
  int status = 0;
  pid_t ended;
  do {
    ended = waitpid(child_, &status, 0);
  } while (ended < 0 && errno == EINTR);
  Settle(ended, status);
  return leased_;
}

// A look that did not end with its answer, or could not be awaited, says that leases may be held.
void LeaseCheck::Settle(int ended, int status) {
  leased_ = ended != child_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  child_ = -1;
}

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
