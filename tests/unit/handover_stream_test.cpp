/*
 * Checks that FrameReader, fed a byte stream in any number of chunks, rebuilds what frame() wrote:
 * an 8-byte header, the payload, and optionally the launch's activation fields after it. Each
 * feed() call returns kNeedMore until the frame is whole, kComplete once it is, and kInvalid for
 * trailing bytes or lengths over the limits. format(), payload() and activation() are read after
 * kComplete. Payloads come from encode(), so these tests also rest on its NUL-joined layout.
 */
#include "core/handover_stream.h"

#include <gtest/gtest.h>

#include "core/handover.h"

using namespace std::string_literals;

namespace qv::handover {
namespace {

// However the stream cuts the frame, the reader gets the same payload.
TEST(HandoverFrame, ArrivesWholeWhateverTheSplit) {
  const std::string payload = encode({"/home/u", {"/usr/bin/qv", "a|b", "栖禾"}});
  const std::string bytes = frame(kFormatNul, payload);
  // The last four header bytes are the payload length, big-endian: 0x1e = 30 = 7 + 1 + 11 + 1 + 3
  // + 1 + 6, since the two CJK characters take three UTF-8 bytes each.
  ASSERT_EQ(bytes.substr(0, 8), "\x00\x00\x06\x07\x00\x00\x00\x1e"s);
  // cut runs from 0 to the size inclusive, so both an empty first chunk and an empty second chunk
  // are covered.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    FrameReader reader;
    reader.feed(std::string_view(bytes).substr(0, cut));
    EXPECT_EQ(reader.feed(std::string_view(bytes).substr(cut)), FrameReader::State::kComplete)
        << cut;
    EXPECT_EQ(reader.format(), kFormatNul);
    EXPECT_EQ(reader.payload(), payload);
  }
}

// The last case's length word claims 0x01000001 bytes. Only the header is fed, so kInvalid rather
// than kNeedMore shows that the length is refused before any payload is awaited.
TEST(HandoverFrame, States) {
  struct Case {
    const char* name;
    std::string bytes;
    FrameReader::State want;
  } cases[] = {
      {"nothing yet", "", FrameReader::State::kNeedMore},
      {"half a header", "\x00\x00\x06"s, FrameReader::State::kNeedMore},
      {"payload short", frame(kFormatNul, "abc").substr(0, 10), FrameReader::State::kNeedMore},
      {"empty payload", frame(kFormatPipe, ""), FrameReader::State::kComplete},
      {"unknown format still frames", frame(7, "x"), FrameReader::State::kComplete},
      {"bytes after the frame", frame(kFormatNul, "abc") + "z", FrameReader::State::kInvalid},
      {"length beyond the limit", "\x00\x00\x06\x07\x01\x00\x00\x01"s,
       FrameReader::State::kInvalid},
  };
  for (const auto& c : cases) {
    FrameReader reader;
    EXPECT_EQ(reader.feed(c.bytes), c.want) << c.name;
  }
}

// A launch's startup id and activation token travel after the payload, intact however the stream
// cuts them; a launch without them sends the frame earlier launches sent.
TEST(HandoverFrame, ActivationArrivesIntact) {
  const std::string payload = encode({"/home/u", {"/usr/bin/qv", "x"}});
  // The third case fills the token to exactly kMaxActivationField bytes, so the limit itself is
  // accepted. The second carries a control byte and 0xff, and they must come back unchanged.
  const Activation cases[] = {
      {"qv-launcher-1234_TIME5678", ""},
      {"", "wayland-token\x01\xff"},
      {"id with spaces", std::string(kMaxActivationField, 'a')},
  };
  for (const auto& activation : cases) {
    const std::string bytes = frame(kFormatNul, payload, activation);
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      FrameReader reader;
      reader.feed(std::string_view(bytes).substr(0, cut));
      ASSERT_EQ(reader.feed(std::string_view(bytes).substr(cut)), FrameReader::State::kComplete)
          << cut;
      EXPECT_EQ(reader.payload(), payload);
      EXPECT_EQ(reader.activation(), activation);
    }
  }
  // An empty Activation adds nothing to the frame, so a launch without one sends the same bytes as
  // a plain frame.
  EXPECT_EQ(frame(kFormatNul, payload, {}), frame(kFormatNul, payload));
  FrameReader plain;
  plain.feed(frame(kFormatNul, payload));
  EXPECT_TRUE(plain.activation().empty());
}

TEST(HandoverFrame, ActivationStates) {
  const std::string with = frame(kFormatNul, "abc", {"id", "tok"});
  // With a one-byte token the frame ends in the token's 4-byte length word and then 't'. Replacing
  // the four bytes at size - 5 therefore rewrites only that length, to 0x1001 = 4097.
  std::string too_long = frame(kFormatNul, "abc", {"id", "t"});
  // The token's length word claims more than any desktop's token.
  too_long.replace(too_long.size() - 5, 4, "\x00\x00\x10\x01"s);
  // 8 + 3 + 2 is the header, the three-byte payload, and two of the four bytes of the first length
  // word after it.
  struct Case {
    const char* name;
    std::string bytes;
    FrameReader::State want;
  } cases[] = {
      {"token short", with.substr(0, with.size() - 1), FrameReader::State::kNeedMore},
      {"length word short", with.substr(0, 8 + 3 + 2), FrameReader::State::kNeedMore},
      {"bytes after the token", with + "z", FrameReader::State::kInvalid},
      {"token beyond the limit", too_long, FrameReader::State::kInvalid},
  };
  for (const auto& c : cases) {
    FrameReader reader;
    EXPECT_EQ(reader.feed(c.bytes), c.want) << c.name;
  }
}

}  // namespace
}  // namespace qv::handover
