/*
 * Builds and reads the single frame a launch hands over. frame() writes the format, the length
 * word and the payload, then the two length-prefixed activation strings when there are any.
 * FrameReader::feed accepts the same bytes in whatever pieces the stream delivers. Between calls
 * it keeps its progress in the half-filled fields.
 */
#include "core/handover_stream.h"

#include <algorithm>

namespace qv::handover {
namespace {

// Big-endian: 1543 is written as 00 00 06 07.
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

std::string frame(uint32_t format, std::string_view payload, const Activation& activation) {
  std::string out;
  out.reserve(kFrameHeaderSize + payload.size() + 8 + activation.startup_id.size() +
              activation.token.size());
  put_u32(out, format);
  const auto length = static_cast<uint32_t>(payload.size());
  // The activation flag shares the length word's top bit, and the reader masks it off to recover
  // the length.
  put_u32(out, activation.empty() ? length : length | kActivationFollows);
  out.append(payload);
  if (!activation.empty()) {
    for (const std::string* field : {&activation.startup_id, &activation.token}) {
      put_u32(out, static_cast<uint32_t>(field->size()));
      out.append(*field);
    }
  }
  return out;
}

bool FrameReader::fill(std::string& field, size_t size, std::string_view& bytes) {
  // Only the missing part is taken, so a field half filled by an earlier piece is completed by the
  // next one.
  const size_t take = std::min(size - field.size(), bytes.size());
  field.append(bytes.substr(0, take));
  bytes.remove_prefix(take);
  return field.size() == size;
}

FrameReader::State FrameReader::feed(std::string_view bytes) {
  if (state_ != State::kNeedMore) {
    // One frame per connection: anything after it is not ours to read.
    if (!bytes.empty()) state_ = State::kInvalid;
    return state_;
  }
  // The header is decoded once, when its eighth byte arrives. Later calls go straight to the
  // payload.
  if (header_.size() < kFrameHeaderSize) {
    if (!fill(header_, kFrameHeaderSize, bytes)) return state_;
    format_ = get_u32(header_);
    const uint32_t word = get_u32(std::string_view(header_).substr(4));
    has_activation_ = (word & kActivationFollows) != 0;
    length_ = word & ~kActivationFollows;
    if (length_ > kMaxFramePayload) return state_ = State::kInvalid;
    payload_.reserve(length_);
  }
  if (!fill(payload_, length_, bytes)) return state_;
  if (has_activation_) {
    // Each trailing string: its length word, then its bytes.
    std::string* fields[] = {&activation_.startup_id, &activation_.token};
    std::string* lengths[] = {&id_length_, &token_length_};
    for (int i = 0; i < 2; ++i) {
      if (!fill(*lengths[i], 4, bytes)) return state_;
      const uint32_t size = get_u32(*lengths[i]);
      if (size > kMaxActivationField) return state_ = State::kInvalid;
      if (!fill(*fields[i], size, bytes)) return state_;
    }
  }
  // Bytes left over once the frame is whole make it invalid.
  state_ = bytes.empty() ? State::kComplete : State::kInvalid;
  return state_;
}

}  // namespace qv::handover
