/*
 * Checks Url::parse, has_scheme and SemVer::parse. Url lowercases scheme and authority, keeps the
 * path with / as the default, and drops query and fragment. It rejects relative text, an empty
 * host, port 0, an out-of-range or non-numeric port, user info and a scheme starting with a digit.
 * has_scheme matches a whole scheme at the start of the address in any case. SemVer needs exactly
 * three numeric parts without leading zeros, plus optional non-empty pre-release and build tags
 * that to_string writes back.
 */
#include <gtest/gtest.h>

#include "core/semver.h"
#include "core/url.h"

namespace qv {
namespace {

TEST(Url, ParsesTheConfiguredShapes) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* authority;
    const char* path;
  } cases[] = {
      {"https://service.example/desktop-login", "https", "service.example", "/desktop-login"},
      {"https://127.0.0.1:8443/", "https", "127.0.0.1:8443", "/"},
      {"HTTPS://Service.Example", "https", "service.example", "/"},
      {"https://[::1]:9/x?y=1#z", "https", "[::1]:9", "/x"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->authority(), c.authority);
    EXPECT_EQ(url->path, c.path);
  }
}

TEST(Url, RejectsWhatIsNotAnAbsoluteAddress) {
  for (const char* bad : {"", "desktop-login", "https:/x", "https://", "https://h:0/",
                          "https://h:99999/", "https://user@h/", "1https://h/", "https://h:x/"})
    EXPECT_FALSE(Url::parse(bad)) << bad;
}

TEST(Url, TellsAnAddresssSchemeInAnyCase) {
  struct Case {
    const char* url;
    bool file;
  } cases[] = {
      {"file:///C:/Users/me/report.pdf", true},
      {"FILE:///C:/x.txt", true},
      {"File://server/share/x.txt", true},
      {"https://service.example/file:///x", false},
      {"files:///x", false},
      {"fil:///x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_scheme(c.url, "file"), c.file) << c.url;
}

TEST(SemVer, ParsesAndRejects) {
  auto v = SemVer::parse("1.3.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (SemVer{1, 3, 0, "", ""}));
  auto pre = SemVer::parse("2.0.1-rc.1+b7");
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->pre, "rc.1");
  EXPECT_EQ(pre->build, "b7");
  EXPECT_EQ(pre->to_string(), "2.0.1-rc.1+b7");
  for (const char* bad : {"", "1", "1.3", "1.3.0.0", "01.3.0", "1.3.x", "1.3.0-", "1..0"})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

}  // namespace
}  // namespace qv
