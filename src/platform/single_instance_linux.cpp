// One instance per user on Linux: an flock'd lock file decides who is first; the first listens
// on a stream socket beside it, and a later launch hands its directory and command line over
// that socket (looking for it as every platform does, core/single_instance.h), then ends.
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

#include "core/handover.h"
#include "core/handover_stream.h"
#include "core/single_instance.h"
#include "platform/glib_owners.h"
#include "platform/runtime_dir.h"
#include "platform/single_instance.h"
#include "platform/unique_fd.h"

namespace qv::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr guint kAcceptPauseMs = 250;

struct Paths {
  std::string lock, socket;
};

Result<Paths> endpoint_paths(const std::string& app_id) {
  auto dir = private_runtime_dir(app_id);
  if (!dir) return dir.error();
  const std::string base = *dir + "/" + single_instance::names_for(app_id).mutex;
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

// The first instance's side, kept in the application's state until it ends.
class Guard final : public SingleInstanceGuard {
 public:
  Guard(HandoverReceiver receive, UniqueFd lock)
      : receive_(std::move(receive)), lock_(std::move(lock)) {}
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
  // One later launch talking to us over the socket (not a signal connection).
  struct PeerConnection {
    Guard* guard = nullptr;
    UniqueFd fd;
    handover::FrameReader reader;
    glib::SourceId readable, expiry;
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
      auto conn = std::make_unique<PeerConnection>();
      conn->guard = self;
      conn->fd = std::move(fd);
      conn->readable.reset(g_unix_fd_add(conn->fd.get(), G_IO_IN, &Guard::on_readable, conn.get()));
      // A sender that stops half-way is not waited for longer than a sender waits itself.
      conn->expiry.reset(
          g_timeout_add(single_instance::kSendTimeoutMs, &Guard::on_expired, conn.get()));
      PeerConnection* key = conn.get();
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
    auto* conn = static_cast<PeerConnection*>(data);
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
    auto* conn = static_cast<PeerConnection*>(data);
    conn->expiry.release();
    conn->guard->connections_.erase(conn);
    return G_SOURCE_REMOVE;
  }

  void deliver(PeerConnection& conn) {
    // Another format id is ignored, but the sender still gets its answer.
    const std::string& payload = conn.reader.payload();
    if (auto launch =
            single_instance::receive(conn.reader.format(), payload.data(), payload.size())) {
      if (receive_) receive_(std::move(*launch), conn.reader.activation());
    }
    (void)send(conn.fd.get(), &handover::kHandledReply, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    connections_.erase(&conn);
  }

  HandoverReceiver receive_;
  UniqueFd lock_;
  UniqueFd listener_;
  std::string socket_path_;
  glib::SourceId accepting_, paused_;
  std::map<PeerConnection*, std::unique_ptr<PeerConnection>> connections_;
};

}  // namespace

SingleInstanceClaim claim_single_instance(const std::string& identifier, HandoverReceiver receive) {
  // Where no private folder can be had, the guard cannot work: the program runs unguarded, as it
  // does when the lock cannot be taken for any reason but another instance holding it.
  auto paths = endpoint_paths(identifier);
  if (!paths) return {};
  UniqueFd lock(open(paths->lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) return {};
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return {};
    SocketPeer peer(paths->socket, launch_activation());
    (void)single_instance::hand_over(peer, single_instance::names_for(identifier),
                                     {current_dir(), command_line()});
    return {nullptr, true};
  }
  auto guard = std::make_shared<Guard>(std::move(receive), std::move(lock));
  guard->listen_on(paths->socket);
  return {std::move(guard), false};
}

}  // namespace qv::platform
