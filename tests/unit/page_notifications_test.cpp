// The limits on pages' desktop notifications: texts cut in whole characters, markup escaped, and
// a few notifications per site and minute.
#include "core/page_notifications.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(PageNotifications, CutsInWholeCharacters) {
  struct Case {
    std::string text;
    size_t max;
    std::string expected;
  } cases[] = {
      {"", 5, ""},
      {"short", 5, "short"},
      {"longer", 5, "long\u2026"},
      {"订单已到达", 5, "订单已到达"},
      {"订单已经到达", 5, "订单已经\u2026"},
      {"ab😀cd", 3, "ab\u2026"},
      {"a😀😀😀", 3, "a😀\u2026"},
      {"anything", 0, ""},
      {"ab", 1, "\u2026"},
      {"\xff\xfe\xfd\xfc", 3, "\xff\xfe\u2026"},  // invalid bytes count one each
      {"ab\xe8\xae", 3, "ab\xe8\xae"},            // a cut-off sequence at the end stays whole
      {"\xe8"
       "abc",
       3,
       "\xe8"
       "a\u2026"},  // a lead byte without its followers
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_to_chars(c.text, c.max), c.expected) << c.text << " to " << c.max;
  }
}

TEST(PageNotifications, EscapesMarkup) {
  EXPECT_EQ(escape_notification_markup("<b>粗体</b> & <a href='x'>\"链接\"</a>"),
            "&lt;b&gt;粗体&lt;/b&gt; &amp; &lt;a href=&apos;x&apos;&gt;&quot;链接&quot;&lt;/a&gt;");
  EXPECT_EQ(escape_notification_markup("订单 42 已到达"), "订单 42 已到达");
}

TEST(PageNotifications, AFewPerSiteAndMinute) {
  using namespace std::chrono_literals;
  NotificationRate rate;
  const NotificationRate::Clock::time_point t0{};
  size_t admitted = 0;
  for (int i = 0; i < 100; ++i) admitted += rate.admit("https://a.example", t0 + i * 10ms);
  EXPECT_EQ(admitted, kNotificationsPerMinute) << "100 in a second: a few through";
  EXPECT_TRUE(rate.admit("https://b.example", t0 + 1s)) << "another site has its own count";
  EXPECT_FALSE(rate.admit("https://a.example", t0 + 59s)) << "still within the first minute";
  EXPECT_TRUE(rate.admit("https://a.example", t0 + 60s)) << "the first one has aged out";
  EXPECT_FALSE(rate.admit("https://a.example", t0 + 60s + 5ms)) << "only one has aged out yet";
}

}  // namespace
}  // namespace qv
