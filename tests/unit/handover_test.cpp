/*
 * Tests the launch handover codec. decode() turns a format number and a payload into a Launch made
 * of a directory and an argument list; encode() produces the NUL format; sanitize_utf8() replaces
 * ill-formed UTF-8. In the NUL format the first field is the directory and the rest are arguments.
 * In the pipe format the payload is cut at its first NUL and then split on '|'. Invalid bytes are
 * replaced within each field, so a broken sequence never swallows a separator.
 */
#include "core/handover.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace qv::handover {
namespace {

// In both formats an empty payload gives an empty directory and no arguments, not one empty
// argument. Empty fields between separators, including trailing ones, are kept.
TEST(Handover, DecodesBothFormats) {
  struct Case {
    const char* name;
    uint32_t format;
    std::string payload;
    Launch want;
  } cases[] = {
      {"nul: dir, program, arg",
       kFormatNul,
       "/home/u\0/usr/bin/qv\0--x"s,
       {"/home/u", {"/usr/bin/qv", "--x"}}},
      {"nul: | stays inside an element", kFormatNul, "/d\0/p\0a|b|c"s, {"/d", {"/p", "a|b|c"}}},
      {"nul: empty dir and empty elements kept", kFormatNul, "\0/p\0\0"s, {"", {"/p", "", ""}}},
      {"nul: directory only", kFormatNul, "/d", {"/d", {}}},
      {"nul: empty payload", kFormatNul, "", {"", {}}},
      {"pipe: fields", kFormatPipe, "/d|/p|arg", {"/d", {"/p", "arg"}}},
      {"pipe: bytes after the first NUL are dropped",
       kFormatPipe,
       "/d|/p\0|ignored"s,
       {"/d", {"/p"}}},
      {"pipe: empty payload", kFormatPipe, "", {"", {}}},
      {"pipe: NUL first is empty", kFormatPipe, "\0/d|x"s, {"", {}}},
      {"nul: Chinese text intact", kFormatNul, "/家\0栖禾小筑"s, {"/家", {"栖禾小筑"}}},
      {"nul: invalid bytes replaced per field",
       kFormatNul,
       "\xff\0a\x80"s,
       {"\uFFFD", {"a\uFFFD"}}},
      {"nul: truncated sequence before a separator", kFormatNul, "\xe6\xa0\0x"s, {"\uFFFD", {"x"}}},
  };
  for (const auto& c : cases) {
    // decode() gives a result that tests false for an unknown format, so success is asserted
    // before it is dereferenced.
    auto got = decode(c.format, c.payload);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(Handover, IgnoresOtherFormats) {
  // Only kFormatNul and kFormatPipe decode. Every other number listed here, both extremes
  // included, gives the false result.
  for (uint32_t format : {0u, 1u, 1541u, 1544u, 0xFFFFFFFFu})
    EXPECT_FALSE(decode(format, "/d\0/p"s)) << format;
}

TEST(Handover, EncodeRoundTripsThroughTheNulFormat) {
  const Launch launches[] = {
      {"/home/u", {"/usr/bin/quorvale-desktop", "a|b", "with space", "栖禾"}},
      {"", {}},
      {"/d", {""}},
  };
  for (const auto& l : launches) {
    EXPECT_EQ(decode(kFormatNul, encode(l)), l);
  }
  // Fields are joined by single NULs with no trailing NUL. That is why {"", {}} encodes as "" and
  // {"/d", {""}} as "/d\0", and both round-trip distinctly.
  EXPECT_EQ(encode({"/d", {"/p", "x"}}), "/d\0/p\0x"s);
}

// One U+FFFD per maximal ill-formed subpart, as the Unicode standard recommends.
TEST(Handover, ReplacesInvalidUtf8) {
  // E0 needs a second byte in A0..BF, ED one in 80..9F and F4 one in 80..8F. So in the overlong,
  // surrogate and beyond-U+10FFFF cases the lead byte alone is the maximal subpart, and each
  // following byte gets its own U+FFFD. A truncated but valid prefix such as E6 A0 gets a single
  // one.
  const std::string R = "\uFFFD";
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"valid mixed", "a\xc3\xa9\xe6\xa0\x96\xf0\x9f\x98\x80",
       "a\xc3\xa9\xe6\xa0\x96\xf0\x9f\x98\x80"},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"two continuations", "\x80\xbf", R + R},
      {"overlong 2-byte C0 AF", "\xc0\xaf", R + R},
      {"overlong 3-byte E0 80 AF", "\xe0\x80\xaf", R + R + R},
      {"overlong 4-byte F0 80 80 AF", "\xf0\x80\x80\xaf", R + R + R + R},
      {"surrogate ED A0 80", "\xed\xa0\x80", R + R + R},
      {"surrogate pair as CESU", "\xed\xa0\xbd\xed\xb8\x80", R + R + R + R + R + R},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R + R + R + R},
      {"F5 lead", "\xf5\x80", R + R},
      {"truncated 3-byte at end", "x\xe6\xa0", "x" + R},
      {"truncated 4-byte then ASCII",
       "\xf0\x9f\x98"
       "a",
       R + "a"},
      {"truncated 2-byte then lead", "\xc3\xe6\xa0\x96", R + "\xe6\xa0\x96"},
      {"max code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"FF FE", "\xff\xfe", R + R},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_utf8(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace qv::handover
