// The hand-over over a byte stream: the payload travels with its format id in one frame,
// [format: 4 bytes][length: 4 bytes][payload], both numbers big-endian; the receiver answers
// with one byte once it has handled the launch.
//
// A launch started by a desktop launcher carries what lets the window it brings forward take the
// focus (see Activation). When it has any, the length word has its top bit set and two strings
// follow the payload, each as [length: 4 bytes][bytes]: the startup id, then the token. A frame
// without them is what earlier launches send, and reads as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::handover {

inline constexpr size_t kFrameHeaderSize = 8;
// Far above any command line the system accepts; a longer claim is not a launch.
inline constexpr uint32_t kMaxFramePayload = 16u << 20;
inline constexpr uint32_t kActivationFollows = 0x80000000u;
// A desktop's ids are a few dozen bytes.
inline constexpr uint32_t kMaxActivationField = 4096;
inline constexpr char kHandledReply = 1;

// The launch's X11 startup-notification id (DESKTOP_STARTUP_ID) and Wayland activation token
// (XDG_ACTIVATION_TOKEN), as the launcher set them; empty when it set none.
struct Activation {
  std::string startup_id;
  std::string token;
  bool empty() const { return startup_id.empty() && token.empty(); }
  bool operator==(const Activation&) const = default;
};

std::string frame(uint32_t format, std::string_view payload, const Activation& activation = {});

// Collects one frame from the pieces a stream delivers.
class FrameReader {
 public:
  enum class State { kNeedMore, kComplete, kInvalid };

  State feed(std::string_view bytes);
  State state() const { return state_; }
  uint32_t format() const { return format_; }
  const std::string& payload() const { return payload_; }
  const Activation& activation() const { return activation_; }

 private:
  // Takes bytes into `field` until it holds `size`; returns whether it does.
  static bool fill(std::string& field, size_t size, std::string_view& bytes);

  State state_ = State::kNeedMore;
  std::string header_;
  uint32_t format_ = 0, length_ = 0;
  bool has_activation_ = false;
  std::string payload_;
  // The two trailing strings, each read as its length word, then its bytes.
  std::string id_length_, token_length_;
  Activation activation_;
};

}  // namespace qv::handover
