// Temporary folders of test files, removed at the end of each test.
#include "helpers/temp_dir.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace bomscan::testing {
namespace {

// The message takes its reason from errno, so the condition must come from a call that sets it,
// with nothing in between that could change it.
void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

TempDir::TempDir() : TempDir(std::string()) {}

// A given base wins, then a TMPDIR that is set and not empty, then /tmp.
TempDir::TempDir(const std::string& base) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string parent = !base.empty()                          ? base
                             : tmpdir != nullptr && *tmpdir != '\0' ? tmpdir
                                                                    : "/tmp";
  std::string pattern = parent + "/bomscan-test-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs the string's writable buffer; the result is
  // the real path.
  Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = pattern;
  // mkdtemp creates the folder for its owner alone; this lets other users list and enter it too.
  Check(chmod(path_.c_str(), 0755) == 0, "chmod " + path_);
}

TempDir::~TempDir() {
  for (int socket : sockets_) close(socket);
  std::error_code ignored;
  // The overload with an error code reports failures without throwing a filesystem error, which
  // must not leave a destructor. Symbolic links are removed, not followed.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Path(const std::string& name) const { return path_ + "/" + name; }

void TempDir::WriteFile(const std::string& name, const std::string& bytes, unsigned mode) const {
  const std::string path = Path(name);
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    Check(static_cast<bool>(file), "write " + path);
  }
  // Set by chmod after the stream is closed, so the umask does not alter the mode, and even a file
  // without write permission gets its bytes first.
  Check(chmod(path.c_str(), mode) == 0, "chmod " + path);
}

void TempDir::MakeDirectory(const std::string& name) const {
  Check(mkdir(Path(name).c_str(), 0755) == 0, "mkdir " + name);
}

void TempDir::MakeSymlink(const std::string& target, const std::string& name) const {
  // The target is stored as given and need not exist; a relative one is resolved from the folder
  // that holds the link.
  Check(symlink(target.c_str(), Path(name).c_str()) == 0, "symlink " + name);
}

void TempDir::MakeFifo(const std::string& name) const {
  Check(mkfifo(Path(name).c_str(), 0644) == 0, "mkfifo " + name);
}

void TempDir::MakeSocket(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  Check(fd >= 0, "socket");
  // Recorded before anything else can fail, so that the destructor closes the descriptor even if a
  // later step throws.
  sockets_.push_back(fd);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = Path(name);
  // The path must leave room for the terminating null that the copy below includes. The check also
  // keeps memcpy within the array.
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  Check(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "bind");
}

void TempDir::CopyExecutable(const std::string& source, const std::string& name) const {
  // Throws if the name already exists, as copy_file does not overwrite by default.
  std::filesystem::copy_file(source, Path(name));
  Check(chmod(Path(name).c_str(), 0755) == 0, "chmod " + name);
}

// Gives the names unsorted, as readdir returns them, with "." and ".." included; ExpectedLines
// skips names it was not given.
std::vector<std::string> TempDir::ListingOrder() const {
  std::vector<std::string> names;
  DIR* directory = opendir(path_.c_str());
  Check(directory != nullptr, "opendir " + path_);
  while (const dirent* entry = readdir(directory)) names.emplace_back(entry->d_name);
  closedir(directory);
  return names;
}

}  // namespace bomscan::testing
