/*
 * Names the hand-over objects after an identifier. A second launch polls for the first instance's
 * window, lets that process take the foreground and sends it the encoded launch. receive turns a
 * message of a known format back into a launch.
 */
#include "core/second_launch.h"

namespace qv::second_launch {

Names names_for(std::string_view identifier) {
  std::string id(identifier);
  return Names{id + "-sim", id + "-sic", id + "-siw"};
}

bool hand_over(Peer& peer, const Names& names, const handover::Launch& launch) {
  uint64_t window = 0;
  for (int attempt = 0; attempt < kFindTries; ++attempt) {
    window = peer.find_window(names);
    if (window) break;
    peer.sleep_ms(kFindIntervalMs);
  }
  if (!window) return false;
  // The first instance reveals its window while this process owns the foreground.
  if (uint32_t process = peer.window_process(window)) peer.allow_set_foreground(process);
  return peer.send(window, handover::kFormatNul, handover::encode(launch), kSendTimeoutMs);
}

std::optional<handover::Launch> receive(uint64_t format, const void* data, size_t size) {
  if (format != handover::kFormatNul && format != handover::kFormatPipe) return std::nullopt;
  std::string_view payload;
  // A null pointer leaves the payload empty whatever size says, so decode never reads through it.
  if (data) payload = std::string_view(static_cast<const char*>(data), size);
  return handover::decode(static_cast<uint32_t>(format), payload);
}

}  // namespace qv::second_launch
