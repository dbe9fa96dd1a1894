// One instance per session: the names both launches agree on, what a later launch does to reach
// the running instance (its search, retries and time limits), and what the running instance does
// with a hand-over message. The same on every platform; the system calls are behind Peer, so the
// order and the limits are tested without the system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/handover.h"

namespace qv::single_instance {

// Derived from the application identifier. Windows names its kernel and window objects by
// them; Linux names its lock file (and the socket beside it) by `mutex`.
struct Names {
  std::string mutex;         // identifier + "-sim"
  std::string window_class;  // identifier + "-sic"
  std::string window_title;  // identifier + "-siw"
};
Names names_for(std::string_view identifier);

inline constexpr int kFindTries = 40;
inline constexpr int kFindIntervalMs = 25;
inline constexpr uint32_t kSendTimeoutMs = 10000;

// The system as a later launch sees it. The running instance's end of the hand-over (a window,
// a connected socket) is an opaque non-zero number.
class Peer {
 public:
  // One look for the running instance's end.
  struct Found {
    uint64_t endpoint = 0;  // 0: not there (yet)
    // It is there but cannot be reached (it does not accept, belongs to someone else): looking
    // again would only wait as long once more.
    bool unreachable = false;
  };

  virtual ~Peer() = default;
  virtual Found find(const Names& names) = 0;
  virtual uint32_t owner_process(uint64_t endpoint) = 0;  // 0: unknown
  virtual void allow_set_foreground(uint32_t process) = 0;
  virtual void sleep_ms(int ms) = 0;
  // Sends the payload and waits for the receiver's answer up to timeout_ms.
  virtual bool send(uint64_t endpoint, uint64_t format, std::string_view payload,
                    uint32_t timeout_ms) = 0;
};

// Looks for the running instance's end (40 tries, 25 ms apart, fewer when it proves
// unreachable), lets its process take the foreground and sends it the launch in format 1543.
// Returns whether the send was answered; the caller ends with exit code 0 either way.
bool hand_over(Peer& peer, const Names& names, const handover::Launch& launch);

// Who runs a process: its user (as the system names users, e.g. a SID string) and its log-on
// session. A hand-over goes only to, and is taken only from, the same user in the same session:
// another user's program on the same desktop may carry the same names.
struct ProcessOwner {
  std::string user;
  uint32_t session = 0;
  bool operator==(const ProcessOwner&) const = default;
};

class OwnerLookup {
 public:
  virtual ~OwnerLookup() = default;
  virtual std::optional<ProcessOwner> own() = 0;  // this process's
  // Nothing when the system will not say (the process is gone, or is not ours to inspect).
  virtual std::optional<ProcessOwner> owner_of(uint32_t process) = 0;
};

// Whether `process` runs as this process's user in its session; unknown counts as no.
bool same_owner(OwnerLookup& lookup, uint32_t process);

// Of the ends that carry the running instance's names, in the system's order, the first whose
// process (`process_of`, 0: unknown) passes same_owner; 0 when none does.
uint64_t own_endpoint(const std::vector<uint64_t>& candidates,
                      const std::function<uint32_t(uint64_t)>& process_of, OwnerLookup& lookup);

// What the running instance does with a hand-over of `format` (pointer-sized) carrying `size`
// bytes at `data` (null counts as empty): the launch to hand to the handler, or nothing for a
// format it does not know. The sender is answered in every case.
std::optional<handover::Launch> receive(uint64_t format, const void* data, size_t size);
inline constexpr intptr_t kAnswer = 1;

}  // namespace qv::single_instance
