// The hand-over between two launches in one log-on session: the names both agree on, what a
// second launch does to reach the first, and what the first does with a hand-over message. The
// system calls are behind Peer so the order and the limits are tested without Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/handover.h"

namespace qv::second_launch {

struct Names {
  std::string mutex;         // identifier + "-sim"
  std::string window_class;  // identifier + "-sic"
  std::string window_title;  // identifier + "-siw"
};
Names names_for(std::string_view identifier);

inline constexpr int kFindTries = 40;
inline constexpr int kFindIntervalMs = 25;
inline constexpr uint32_t kSendTimeoutMs = 10000;

// The system as the second launch sees it. A window is an opaque non-zero number.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual uint64_t find_window(const Names& names) = 0;  // 0: none
  virtual uint32_t window_process(uint64_t window) = 0;  // 0: unknown
  virtual void allow_set_foreground(uint32_t process) = 0;
  virtual void sleep_ms(int ms) = 0;
  // Sends the payload and waits for the receiver's answer up to timeout_ms.
  virtual bool send(uint64_t window, uint64_t format, std::string_view payload,
                    uint32_t timeout_ms) = 0;
};

// Finds the first instance's hand-over window (40 tries, 25 ms apart), lets its process take the
// foreground and sends it the launch in format 1543. Returns whether the send was answered; the
// caller ends with exit code 0 either way.
bool hand_over(Peer& peer, const Names& names, const handover::Launch& launch);

// What the hand-over window does with a message of `format` (pointer-sized) carrying `size`
// bytes at `data` (null counts as empty): the launch to hand to the handler, or nothing for a
// format it does not know. The message is answered with 1 in every case.
std::optional<handover::Launch> receive(uint64_t format, const void* data, size_t size);
inline constexpr intptr_t kAnswer = 1;

}  // namespace qv::second_launch
