// A batch probe in a helper process. The caller sends the names over a socket and reads the
// answers back in the order sent; the helper drives the probe and ends when the caller closes
// the socket, whether the caller finished, failed or was killed. The caller never waits for the
// helper's end: a helper whose probe has a file in flight that a server never answers stays
// until the server answers or goes, and holds nothing of the caller's, no terminal, pipe or file
// but its working directory. When the run ends, it waits a little for the helper's end, so that
// a mount whose files it probed is free again as soon as the run is over.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/helper_process.h"
#include "engine/pump.h"

namespace bomscan {
namespace {

// How long the caller waits for the helper to say whether its probe could be opened: a bound
// chosen, since a helper that has not answered in seconds is held by the system, and the scan
// then goes one by one.
constexpr std::chrono::seconds kStartWait{5};
// How long the caller's end waits for the killed helper to be gone, so that nothing of the run
// holds the server's mount after it: a kill ends the waits of a network file system's client at
// once, and this bounds the end where the kernel takes longer. A bound chosen, not measured.
constexpr std::chrono::milliseconds kEndWait{750};

// One answer on the wire.
struct WireAnswer {
  std::int32_t result;
  std::int32_t error;
  std::int32_t step;
};

// What the helper says first: whether its probe could be opened, who it is, and how many files
// its probe takes.
struct WireStart {
  std::int32_t started;
  std::int32_t pid;
  std::uint32_t capacity;
};

// The deadline as poll's timeout: -1 for never, and rounded up, so that a wait never ends before
// its deadline.
int PollTimeout(Deadline until) {
  if (until.IsNever()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until.Left()).count();
  return static_cast<int>(std::min<decltype(left)>(left, std::numeric_limits<int>::max()));
}

// Waits until fd is readable or the deadline passes; false at the deadline.
bool AwaitReadable(int fd, Deadline until) {
  pollfd ready_fd{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&ready_fd, 1, PollTimeout(until));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Sends all of bytes, waiting as long as the other side takes; false once it is gone.
bool SendAll(int socket, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The helper's side: names in, answers out, in order.
class Helper final : PumpEnds {
 public:
  Helper(int socket, std::unique_ptr<BatchProbe> probe)
      : socket_(socket), names_(probe->Capacity()), probe_(std::move(probe)) {}

  // Serves until the caller closes the socket or the probe breaks; the caller then sees the
  // socket close.
  void Serve() { Pump(*probe_, *this); }

 private:
  // Queues every whole name that has come, first waiting for the caller when the probe is idle:
  // the caller's end closes the socket and ends the wait. False once the caller is gone.
  bool QueueNames(BatchProbe& probe, bool idle, std::size_t& queued) override {
    if (idle) {
      pollfd caller{socket_, POLLIN, 0};
      poll(&caller, 1, -1);
    }
    // Names come a few hundred at a time: a bound chosen so that one call takes many, on the
    // stack of the helper's only thread.
    char bytes[16384];
    for (;;) {
      const ssize_t count = recv(socket_, bytes, sizeof bytes, MSG_DONTWAIT);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (count == 0) return false;
      queued += QueueWhole(probe, bytes, static_cast<std::size_t>(count));
    }
  }

  // Queues the names that bytes ends, keeping the start of one that it does not; returns how
  // many.
  std::size_t QueueWhole(BatchProbe& probe, const char* bytes, std::size_t count) {
    std::size_t whole = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (bytes[i] != '\0') {
        partial_.push_back(bytes[i]);
        continue;
      }
      // The caller keeps no more than the window unanswered, so this slot's file is taken.
      std::string& name = names_[next_name_++ % names_.size()];
      name.swap(partial_);
      partial_.clear();
      probe.Queue(name.c_str());
      ++whole;
    }
    return whole;
  }

  bool HandBack(std::vector<ProbeAnswer>& answers) override {
    wire_.clear();
    for (const ProbeAnswer& answer : answers) {
      wire_.push_back({static_cast<std::int32_t>(answer.result), answer.error,
                       static_cast<std::int32_t>(answer.step)});
    }
    answers.clear();
    return SendAll(socket_, reinterpret_cast<const char*>(wire_.data()),
                   wire_.size() * sizeof(WireAnswer));
  }

  int socket_;
  // The names outlive the probe, which may hold them until it is gone.
  std::string partial_;
  std::vector<std::string> names_;
  std::uint64_t next_name_ = 0;
  std::unique_ptr<BatchProbe> probe_;
  std::vector<WireAnswer> wire_;  // the answers on their way, in the wire's form
};

// Closes every descriptor but socket, which moves above the standard ones, and puts /dev/null
// in their place, so that nobody who waits for the caller's output or terminal waits for the
// helper too. Returns the socket's new number.
int KeepOnly(int socket) {
  const int kept = fcntl(socket, F_DUPFD, 3);
  if (kept < 0) _exit(1);
  close_range(0, static_cast<unsigned>(kept) - 1, 0);
  close_range(static_cast<unsigned>(kept) + 1, ~0u, 0);
  const int null = open("/dev/null", O_RDWR);
  if (null == 0) {
    dup2(null, 1);
    dup2(null, 2);
  }
  return kept;
}

[[noreturn]] void RunHelper(int socket, const ProbeOpener& open_probe) {
  socket = KeepOnly(socket);
  std::unique_ptr<BatchProbe> probe = open_probe();
  const WireStart start{probe != nullptr ? 1 : 0, static_cast<std::int32_t>(getpid()),
                        probe != nullptr ? static_cast<std::uint32_t>(probe->Capacity()) : 0};
  if (SendAll(socket, reinterpret_cast<const char*>(&start), sizeof start) && probe != nullptr) {
    Helper(socket, std::move(probe)).Serve();
  }
  _exit(0);  // no destructor of the caller's objects, no flush of the caller's buffers
}

// The caller's files queued and not yet answered, which the asserts read.
struct Unanswered {
  void Queued() { ++count; }
  void Answered() { --count; }
  bool Below(std::size_t most) const { return count < most; }
  bool Any() const { return count > 0; }
  std::size_t count = 0;
};

// The caller's side.
class HelperBatchProbe final : public BatchProbe {
 public:
  HelperBatchProbe(int socket, int helper, std::size_t capacity)
      : socket_(socket), helper_(helper), capacity_(capacity) {}
  // The helper is killed, since an open it has sent ahead may wait for the server for as long as
  // the server likes; where the kernel has no process descriptors, it sees the socket close and
  // ends on its own.
  ~HelperBatchProbe() override {
    close(socket_);
    if (helper_ < 0) return;
    syscall(SYS_pidfd_send_signal, helper_, SIGKILL, nullptr, 0);
    AwaitReadable(helper_, Deadline::After(kEndWait));
    close(helper_);
  }
  HelperBatchProbe(const HelperBatchProbe&) = delete;
  HelperBatchProbe& operator=(const HelperBatchProbe&) = delete;

  // As many files as the helper's probe takes, so that it always has room for every name sent.
  std::size_t Capacity() const override { return capacity_; }

  void Queue(const char* name) override {
    assert(unanswered_.Below(capacity_) && "more files queued than Capacity()");
    outgoing_.append(name, std::strlen(name) + 1);
    unanswered_.Queued();
  }

  ProbeAnswer TakeOldest(Deadline until) override {
    assert(unanswered_.Any() && "nothing queued to take");
    for (;;) {
      if (broken_) return {ProbeResult::kBroken};
      Send();
      if (Received()) return TakeReceived();
      if (until.Passed()) return {ProbeResult::kTimedOut};
      const short events = outgoing_.size() > sent_ ? POLLIN | POLLOUT : POLLIN;
      pollfd helper{socket_, events, 0};
      const int ready = poll(&helper, 1, PollTimeout(until));
      if (ready < 0 && errno != EINTR) broken_ = true;
      if (ready > 0 && (helper.revents & (POLLIN | POLLHUP | POLLERR)) != 0) Receive();
    }
  }

 private:
  // Sends what the socket takes of the names queued so far.
  void Send() {
    while (sent_ < outgoing_.size()) {
      const ssize_t sent = send(socket_, outgoing_.data() + sent_, outgoing_.size() - sent_,
                                MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (sent <= 0) {
        broken_ = true;
        return;
      }
      sent_ += static_cast<std::size_t>(sent);
    }
    if (sent_ == outgoing_.size()) {
      outgoing_.clear();
      sent_ = 0;
    }
  }

  void Receive() {
    // A page: some 340 answers of twelve bytes, more than a pump hands back at once.
    char bytes[4096];
    const ssize_t count = recv(socket_, bytes, sizeof bytes, MSG_DONTWAIT);
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (count <= 0) {
      broken_ = true;  // the helper is gone: what it has not answered never will be
      return;
    }
    incoming_.append(bytes, static_cast<std::size_t>(count));
  }

  bool Received() const { return incoming_.size() - read_ >= sizeof(WireAnswer); }

  ProbeAnswer TakeReceived() {
    WireAnswer wire;
    std::memcpy(&wire, incoming_.data() + read_, sizeof wire);
    read_ += sizeof wire;
    if (read_ == incoming_.size()) {
      incoming_.clear();
      read_ = 0;
    }
    const ProbeAnswer answer{static_cast<ProbeResult>(wire.result), wire.error,
                             static_cast<ProbeStep>(wire.step)};
    assert(TakesFile(answer.result) && "only answers that take a file cross the socket");
    unanswered_.Answered();
    return answer;
  }

  int socket_;
  int helper_;  // a descriptor of the helper process, readable once it has ended; -1 if none
  std::size_t capacity_;
  std::string outgoing_;  // names queued, each ended by a NUL, from sent_ on not yet sent
  std::size_t sent_ = 0;
  std::string incoming_;  // answers received, from read_ on not yet taken
  std::size_t read_ = 0;
  Unanswered unanswered_;
  bool broken_ = false;
};

// Waits for the helper's first words; started is 0 unless its probe is open and takes files.
WireStart HelperStarted(int socket) {
  WireStart start{};
  const bool said = AwaitReadable(socket, Deadline::After(kStartWait)) &&
                    recv(socket, &start, sizeof start, MSG_DONTWAIT) == sizeof start;
  if (!said || start.pid <= 0 || start.capacity == 0) start.started = 0;
  return start;
}

// Starts the helper on the child's end of sockets, and returns once the middle process has
// ended; false if no helper could be forked. The helper is the child of a child that ends at
// once, so that it is nobody's to wait for, in a session of its own, so that no hang-up or signal
// of the run's terminal reaches it and no job control waits for it.
bool ForkHelper(const int sockets[2], const ProbeOpener& open_probe) {
  const pid_t middle = fork();
  if (middle == 0) {
    close(sockets[0]);
    signal(SIGPIPE, SIG_IGN);
    setsid();
    const pid_t helper = fork();
    if (helper == 0) RunHelper(sockets[1], open_probe);
    _exit(helper < 0 ? 1 : 0);
  }
  close(sockets[1]);
  int status = 0;
  while (middle > 0 && waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return middle > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::unique_ptr<BatchProbe> ProbeInHelper(const ProbeOpener& open_probe) {
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return nullptr;
  const WireStart start = ForkHelper(sockets, open_probe) ? HelperStarted(sockets[0]) : WireStart{};
  if (start.started != 1) {
    close(sockets[0]);
    return nullptr;
  }
  // The helper waits for names or for the socket's end, so its ID is nobody else's yet. Where
  // the kernel has no process descriptors, its end is not awaited.
  const int helper_end = static_cast<int>(syscall(SYS_pidfd_open, start.pid, 0));
  return std::make_unique<HelperBatchProbe>(sockets[0], helper_end, start.capacity);
}

}  // namespace bomscan
