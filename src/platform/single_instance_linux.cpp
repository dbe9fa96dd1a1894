// One instance per user on Linux: an flock'd lock file decides who is first; the first listens
// on a stream socket beside it, and a second launch hands its directory and command line over
// that socket, then ends.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "core/exit_code.h"
#include "core/handover.h"
#include "core/handover_stream.h"
#include "platform/platform.h"
#include "platform/runtime_dir.h"
#include "platform/unique_fd.h"

namespace qv::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnectTries = 40;
constexpr auto kConnectPause = std::chrono::milliseconds(25);
constexpr auto kSendLimit = std::chrono::milliseconds(10000);
constexpr guint kAcceptPauseMs = 250;

// Owns one GLib source attached to the default main context.
class SourceId {
 public:
  SourceId() = default;
  ~SourceId() { reset(); }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  void reset(guint id = 0) {
    if (id_) g_source_remove(id_);
    id_ = id;
  }
  // Called from the source's own callback, which ends it by returning G_SOURCE_REMOVE.
  void release() { id_ = 0; }

 private:
  guint id_ = 0;
};

struct Paths {
  std::string lock, socket;
};

Result<Paths> endpoint_paths(const std::string& app_id) {
  auto dir = private_runtime_dir(app_id);
  if (!dir) return dir.error();
  const std::string base = *dir + "/" + app_id + "-sim";
  return Paths{base, base + ".sock"};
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

// What the launcher gave this launch so that the window it brings forward may take the focus
// and its busy cursor ends; the first instance uses it in our place.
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

// Connects to the first instance's socket. A socket not there yet (the first instance is still
// starting) is looked for 40 times, 25 ms apart. A first instance that is there but does not
// accept (hung, its backlog full) makes connect wait: that wait ends after the same 10 s as the
// send, or later launches would block forever behind it.
UniqueFd connect_to(const sockaddr_un& addr) {
  for (int attempt = 0; attempt < kConnectTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kConnectPause);
    UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return {};
    // A blocking connect on a Unix socket waits for room in the peer's backlog for at most the
    // send time-out, then fails with EAGAIN.
    timeval limit{static_cast<time_t>(kSendLimit.count() / 1000),
                  static_cast<suseconds_t>(kSendLimit.count() % 1000 * 1000)};
    if (setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return {};
    int rc;
    do {
      rc = connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return s;
    if (errno != ENOENT && errno != ECONNREFUSED) return {};  // EAGAIN: the 10 s are over
  }
  return {};
}

// The second launch's side: find the first instance's socket, send, wait until it has handled
// the launch. Whatever happens, the caller ends with 0.
void hand_over(const std::string& socket_path) {
  sockaddr_un addr;
  if (!socket_address(socket_path, addr)) return;
  UniqueFd fd = connect_to(addr);
  if (!fd.valid() || peer_uid(fd.get()) != getuid()) return;

  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
  const std::string bytes = handover::frame(
      handover::kFormatNul, handover::encode({current_dir(), command_line()}), launch_activation());
  const auto deadline = Clock::now() + kSendLimit;
  for (size_t sent = 0; sent < bytes.size();) {
    if (!wait_for(fd.get(), POLLOUT, deadline)) return;
    const ssize_t n = send(fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
  // The first instance answers once its handler has returned, as a sent message would.
  char reply;
  while (wait_for(fd.get(), POLLIN, deadline)) {
    const ssize_t n = recv(fd.get(), &reply, 1, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return;
  }
}

// The first instance's side, kept in the application's state until it ends.
class Guard {
 public:
  Guard(shell::App& app, SecondLaunchHandler handler, UniqueFd lock)
      : app_(app), handler_(std::move(handler)), lock_(std::move(lock)) {}
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  ~Guard() {
    connections_.clear();
    accepting_.reset();
    paused_.reset();
    // Removed while the lock is still held, so it can only be our own socket.
    if (listener_.valid()) unlink(socket_path_.c_str());
  }

  // Without a socket the instance still runs; later launches give up after about a second.
  void listen_on(const std::string& path) {
    sockaddr_un addr;
    if (!socket_address(path, addr)) return;
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return;
    unlink(path.c_str());  // left by an instance that crashed; we hold the lock now
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd.get(), 16) != 0)
      return;
    listener_ = std::move(fd);
    socket_path_ = path;
    // Served by the UI thread's loop, so the handler runs there.
    accepting_.reset(g_unix_fd_add(listener_.get(), G_IO_IN, &Guard::on_incoming, this));
  }

 private:
  struct Connection {
    Guard* guard = nullptr;
    UniqueFd fd;
    handover::FrameReader reader;
    SourceId readable, expiry;
  };

  static gboolean on_incoming(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Guard*>(data);
    for (;;) {
      UniqueFd fd(accept4(self->listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // Out of descriptors or memory: the waiting connection stays queued and the listener
        // stays readable, so watching it now would spin. Listen again a little later, once
        // connections have been answered or have expired.
        self->accepting_.release();
        self->paused_.reset(g_timeout_add(kAcceptPauseMs, &Guard::on_resume, self));
        return G_SOURCE_REMOVE;
      }
      if (peer_uid(fd.get()) != getuid()) continue;  // another user: dropped unread
      auto conn = std::make_unique<Connection>();
      conn->guard = self;
      conn->fd = std::move(fd);
      conn->readable.reset(g_unix_fd_add(conn->fd.get(), G_IO_IN, &Guard::on_readable, conn.get()));
      // A sender that stops half-way is not waited for longer than a sender waits itself.
      conn->expiry.reset(
          g_timeout_add(static_cast<guint>(kSendLimit.count()), &Guard::on_expired, conn.get()));
      Connection* key = conn.get();
      self->connections_.emplace(key, std::move(conn));
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_resume(gpointer data) {
    auto* self = static_cast<Guard*>(data);
    self->paused_.release();
    self->accepting_.reset(
        g_unix_fd_add(self->listener_.get(), G_IO_IN, &Guard::on_incoming, self));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* conn = static_cast<Connection*>(data);
    char chunk[4096];
    for (;;) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
      if (n <= 0) break;  // closed or failed before a whole frame
      using State = handover::FrameReader::State;
      const State state = conn->reader.feed(std::string_view(chunk, static_cast<size_t>(n)));
      if (state == State::kNeedMore) continue;
      if (state == State::kComplete) {
        conn->readable.release();
        conn->guard->deliver(*conn);
        return G_SOURCE_REMOVE;
      }
      break;
    }
    conn->readable.release();
    conn->guard->connections_.erase(conn);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_expired(gpointer data) {
    auto* conn = static_cast<Connection*>(data);
    conn->expiry.release();
    conn->guard->connections_.erase(conn);
    return G_SOURCE_REMOVE;
  }

  void deliver(Connection& conn) {
    // Another format id is ignored, but the sender still gets its answer.
    if (auto launch = handover::decode(conn.reader.format(), conn.reader.payload())) {
      app_.with_activation(conn.reader.activation(), [&] {
        handler_(app_, std::move(launch->args), std::move(launch->working_directory));
      });
    }
    (void)send(conn.fd.get(), &handover::kHandledReply, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    connections_.erase(&conn);
  }

  shell::App& app_;
  SecondLaunchHandler handler_;
  UniqueFd lock_;
  UniqueFd listener_;
  std::string socket_path_;
  SourceId accepting_, paused_;
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
};

class SingleInstance final : public shell::Facility {
 public:
  explicit SingleInstance(SecondLaunchHandler handler) : handler_(std::move(handler)) {}
  std::string_view name() const override { return "single-instance"; }

  Result<std::optional<int>> initialize(shell::App& app) override {
    const std::optional<int> first_instance;
    // Where no private folder can be had, the guard cannot work: the program runs unguarded,
    // as it does when the lock cannot be taken for any reason but another instance holding it.
    auto paths = endpoint_paths(app.context().config.identity.identifier);
    if (!paths) return first_instance;
    UniqueFd lock(open(paths->lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.valid()) return first_instance;
    if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return first_instance;
      hand_over(paths->socket);
      return std::optional<int>(kExitOk);
    }
    auto guard = std::make_shared<Guard>(app, handler_, std::move(lock));
    guard->listen_on(paths->socket);
    app.manage<Guard>(std::move(guard));
    return first_instance;
  }

 private:
  SecondLaunchHandler handler_;
};

}  // namespace

std::unique_ptr<shell::Facility> make_single_instance_facility(SecondLaunchHandler handler) {
  return std::make_unique<SingleInstance>(std::move(handler));
}

}  // namespace qv::platform
