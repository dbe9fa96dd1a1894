#include "core/handover_stream.h"

#include <algorithm>

namespace qv::handover {
namespace {

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

uint32_t get_u32(std::string_view in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}

}  // namespace

std::string frame(uint32_t format, std::string_view payload) {
  std::string out;
  out.reserve(kFrameHeaderSize + payload.size());
  put_u32(out, format);
  put_u32(out, static_cast<uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

FrameReader::State FrameReader::feed(std::string_view bytes) {
  if (state_ != State::kNeedMore) {
    // One frame per connection: anything after it is not ours to read.
    if (!bytes.empty()) state_ = State::kInvalid;
    return state_;
  }
  if (header_.size() < kFrameHeaderSize) {
    const size_t take = std::min(kFrameHeaderSize - header_.size(), bytes.size());
    header_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (header_.size() < kFrameHeaderSize) return state_;
    format_ = get_u32(header_);
    length_ = get_u32(std::string_view(header_).substr(4));
    if (length_ > kMaxFramePayload) return state_ = State::kInvalid;
    payload_.reserve(length_);
  }
  const size_t take = std::min<size_t>(length_ - payload_.size(), bytes.size());
  payload_.append(bytes.substr(0, take));
  bytes.remove_prefix(take);
  if (payload_.size() < length_) return state_;
  state_ = bytes.empty() ? State::kComplete : State::kInvalid;
  return state_;
}

}  // namespace qv::handover
