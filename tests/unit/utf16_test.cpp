#include "core/utf16.h"

#include <gtest/gtest.h>

#include "core/command_line.h"

namespace qv {
namespace {

TEST(Utf16, RoundTripsAndReplaces) {
  EXPECT_EQ(utf16::from_utf8("栖禾小筑 a😀"), u"栖禾小筑 a😀");
  EXPECT_EQ(utf16::to_utf8_lossy(u"栖禾小筑 a😀"), "栖禾小筑 a😀");
  struct Case {
    std::u16string in;
    std::string lossy;
  } cases[] = {
      {u"a\xD800z", "a\uFFFDz"},          // lone high surrogate
      {u"a\xDC00z", "a\uFFFDz"},          // lone low surrogate
      {u"\xD800", "\uFFFD"},              // high surrogate at the end
      {u"\xDC00\xD800", "\uFFFD\uFFFD"},  // reversed pair
      {u"\xD83D\xDE00\xD83D", "😀\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16::to_utf8_lossy(c.in), c.lossy);
    EXPECT_FALSE(utf16::to_utf8(c.in).has_value());
  }
  EXPECT_EQ(utf16::to_utf8(u"ok"), "ok");
}

TEST(Utf16, InvalidUtf8BecomesReplacement) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE6\xA0", u"\uFFFD"},                  // truncated: one replacement
      {"\xE6\xA0z", u"\uFFFDz"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf16::from_utf8(c.in), c.out) << c.in;
}

TEST(Utf16, LittleEndianBytes) {
  EXPECT_EQ(utf16::to_bytes(u"A栖", true), (std::vector<uint8_t>{0x41, 0, 0x16, 0x68, 0, 0}));
  EXPECT_EQ(utf16::to_bytes(u"A", false), (std::vector<uint8_t>{0x41, 0}));
  const std::vector<uint8_t> odd = {0x41, 0, 0x16, 0x68, 0x7};
  EXPECT_EQ(utf16::from_bytes(odd), u"A栖");
}

TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"", {}},
      {u"q.exe", {u"q.exe"}},
      {u"\"C:\\Program Files\\q.exe\" a b", {u"C:\\Program Files\\q.exe", u"a", u"b"}},
      // Element 0 takes no escapes: a backslash before its closing quote stays.
      {u"\"C:\\dir\\\" x", {u"C:\\dir\\", u"x"}},
      {u"q.exe  \t a\t\tb  ", {u"q.exe", u"a", u"b"}},
      {u"q \"a b\" c", {u"q", u"a b", u"c"}},
      {u"q \"\"", {u"q", u""}},
      {u"q a\"b c\"d", {u"q", u"ab cd"}},
      {u"q a\\\\b", {u"q", u"a\\\\b"}},        // backslashes not before a quote
      {u"q a\\\\\"b c\"", {u"q", u"a\\b c"}},  // 2n: n and a quote that toggles
      {u"q a\\\\\\\"b", {u"q", u"a\\\"b"}},    // 2n+1: n and a literal quote
      {u"q \\\"x\\\"", {u"q", u"\"x\""}},
      {u"q \"a\"\"b\"", {u"q", u"a\"b"}},  // "" inside quotes
      {u"q \"a|b\" |c", {u"q", u"a|b", u"|c"}},
      {u"q \"unterminated", {u"q", u"unterminated"}},
      {u"q 栖禾 \"小 筑\"", {u"q", u"栖禾", u"小 筑"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16::to_utf8_lossy(c.line));
    EXPECT_EQ(split_command_line(c.line), c.args);
  }
}

}  // namespace
}  // namespace qv
