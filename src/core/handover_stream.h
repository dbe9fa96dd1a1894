// The hand-over over a byte stream: the payload travels with its format id in one frame,
// [format: 4 bytes][length: 4 bytes][payload], both numbers big-endian; the receiver answers
// with one byte once it has handled the launch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::handover {

inline constexpr size_t kFrameHeaderSize = 8;
// Far above any command line the system accepts; a longer claim is not a launch.
inline constexpr uint32_t kMaxFramePayload = 16u << 20;
inline constexpr char kHandledReply = 1;

std::string frame(uint32_t format, std::string_view payload);

// Collects one frame from the pieces a stream delivers.
class FrameReader {
 public:
  enum class State { kNeedMore, kComplete, kInvalid };

  State feed(std::string_view bytes);
  State state() const { return state_; }
  uint32_t format() const { return format_; }
  const std::string& payload() const { return payload_; }

 private:
  State state_ = State::kNeedMore;
  std::string header_;
  uint32_t format_ = 0, length_ = 0;
  std::string payload_;
};

}  // namespace qv::handover
