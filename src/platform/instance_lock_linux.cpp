// The instance lock, and a later launch's hand-over to the first instance (instance_lock.h).
// (instance_lock.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "core/handover.h"
#include "core/handover_stream.h"
#include "core/single_instance.h"
#include "platform/instance_lock.h"
#include "platform/runtime_dir.h"

namespace qv::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string current_dir() {
  std::string buf(4096, '\0');
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return {};  // unavailable: the hand-over carries an empty directory
    buf.resize(buf.size() * 2);
  }
  return buf.c_str();
}

// The command line as the program was started, element 0 first.
std::vector<std::string> command_line() {
  std::vector<std::string> args;
  UniqueFd fd(open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return args;
  std::string bytes;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd.get(), chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// What the desktop's launcher gave this launch so that the window it brings forward may take the
// focus and its busy cursor ends; the first instance uses it in our place.
handover::Activation launch_activation() {
  auto read = [](const char* name) {
    const char* value = std::getenv(name);
    std::string text = value ? value : "";
    return text.size() <= handover::kMaxActivationField ? text : std::string();
  };
  return {read("DESKTOP_STARTUP_ID"), read("XDG_ACTIVATION_TOKEN")};
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, static_cast<int>(left));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

// A later launch's view of the running instance: its end is a connection to the instance's
// socket, the descriptor as the endpoint number. The activation travels inside the frame, so no
// process is allowed the foreground here.
class SocketPeer final : public single_instance::Peer {
 public:
  SocketPeer(std::string socket_path, handover::Activation activation)
      : socket_path_(std::move(socket_path)), activation_(std::move(activation)) {}

  // A socket not there yet (the first instance is still starting) is looked for again. A first
  // instance that is there but does not accept (hung, its backlog full) makes connect wait: that
  // wait ends after the same time limit as the send, and then the search ends, or later launches
  // would block behind it for each try.
  Found find(const single_instance::Names&) override {
    sockaddr_un addr;
    if (!socket_address(socket_path_, addr)) return {0, true};
    UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return {0, true};
    // A blocking connect on a Unix socket waits for room in the peer's backlog for at most the
    // send time-out, then fails with EAGAIN.
    constexpr uint32_t limit_ms = single_instance::kSendTimeoutMs;
    timeval limit{static_cast<time_t>(limit_ms / 1000),
                  static_cast<suseconds_t>(limit_ms % 1000 * 1000)};
    if (setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return {0, true};
    int rc;
    do {
      rc = connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno == ENOENT || errno == ECONNREFUSED) return {};
      return {0, true};  // EAGAIN: the time limit is over
    }
    if (peer_uid(s.get()) != getuid()) return {0, true};
    connection_ = std::move(s);
    return {static_cast<uint64_t>(connection_.get()), false};
  }

  uint32_t owner_process(uint64_t) override { return 0; }
  void allow_set_foreground(uint32_t) override {}
  void sleep_ms(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // Sends the frame, then waits until the first instance has handled the launch: it answers
  // once its handler has returned, as a sent window message would.
  bool send(uint64_t, uint64_t format, std::string_view payload, uint32_t timeout_ms) override {
    const int fd = connection_.get();
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    const std::string bytes = handover::frame(static_cast<uint32_t>(format), payload, activation_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (size_t sent = 0; sent < bytes.size();) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    char reply;
    while (wait_for(fd, POLLIN, deadline)) {
      const ssize_t n = recv(fd, &reply, 1, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return n == 1;
    }
    return false;
  }

 private:
  std::string socket_path_;
  handover::Activation activation_;
  UniqueFd connection_;
};

struct Adopted {
  std::string identifier;
  UniqueFd lock;
};

Adopted& adopted() {
  static Adopted held;
  return held;
}

}  // namespace

Result<InstancePaths> instance_paths(const std::string& identifier) {
  auto dir = private_runtime_dir(identifier);
  if (!dir) return dir.error();
  const std::string base = *dir + "/" + single_instance::names_for(identifier).mutex;
  return InstancePaths{base, base + ".sock"};
}

bool socket_address(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

uid_t peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return static_cast<uid_t>(-1);
  return cred.uid;
}

LockOutcome take_instance_lock(const std::string& identifier) {
  // Where no private folder can be had, the lock cannot work: the program runs unguarded, as it
  // does when the lock cannot be taken for any reason but another instance holding it.
  auto paths = instance_paths(identifier);
  if (!paths) return {};
  UniqueFd lock(open(paths->lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) return {};
  if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return {std::move(lock), false};
  if (errno != EWOULDBLOCK) return {};
  SocketPeer peer(paths->socket, launch_activation());
  (void)single_instance::hand_over(peer, single_instance::names_for(identifier),
                                   {current_dir(), command_line()});
  return {UniqueFd(), true};
}

void adopt_instance_lock(const std::string& identifier, UniqueFd lock) {
  adopted() = Adopted{identifier, std::move(lock)};
}

UniqueFd take_adopted_lock(const std::string& identifier) {
  Adopted held = std::exchange(adopted(), {});
  if (held.identifier != identifier) return {};  // not ours: closed here
  return std::move(held.lock);
}

}  // namespace qv::platform
