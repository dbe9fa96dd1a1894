// One instance per user on Linux: an flock'd lock file decides who is first; the first listens
// on a stream socket beside it, and a later launch hands its directory and command line over
// that socket (platform/instance_lock.h), then ends.
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "core/handover.h"
#include "core/handover_stream.h"
#include "core/single_instance.h"
#include "platform/glib_owners.h"
#include "platform/instance_lock.h"
#include "platform/single_instance.h"

namespace qv::platform {
namespace {

constexpr guint kAcceptPauseMs = 250;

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
  UniqueFd lock = take_adopted_lock(identifier);
  if (!lock.valid()) {
    auto outcome = take_instance_lock(identifier);
    if (outcome.handed_over) return {nullptr, true};
    if (!outcome.lock.valid()) return {};
    lock = std::move(outcome.lock);
  }
  auto paths = instance_paths(identifier);
  auto guard = std::make_shared<Guard>(std::move(receive), std::move(lock));
  if (paths) guard->listen_on(paths->socket);
  return {std::move(guard), false};
}

}  // namespace qv::platform
