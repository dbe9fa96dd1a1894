/*
 * Checks normalized_uri and same_resource for any scheme. Normalising lowercases the scheme and,
 * only where there is an authority, the host; it adds a slash for an empty path, resolves dot
 * segments without climbing above the root, and decodes escapes of unreserved characters. It also
 * uppercases the hex of other escapes, leaves malformed escapes alone and drops the fragment
 * unless asked. same_resource compares both addresses after normalising, so scheme and host case,
 * dot segments and fragments do not matter, while the query and path case do.
 */
#include "core/uri_normalize.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(NormalizedUri, FollowsGenericSyntaxForEveryScheme) {
  const std::pair<const char*, const char*> cases[] = {
      {"qv://localhost/error.html#kind=unreachable&url=x", "qv://localhost/error.html"},
      {"QV://LocalHost/error.html", "qv://localhost/error.html"},
      {"qv://localhost", "qv://localhost/"},
      {"qv://localhost?x=1#y", "qv://localhost/?x=1"},
      {"qv://localhost/a/./b/../error.html", "qv://localhost/a/error.html"},
      {"qv://localhost/../../error.html", "qv://localhost/error.html"},
      {"qv://localhost/%65rror.html", "qv://localhost/error.html"},  // "e", unreserved
      {"qv://localhost/a%2fb%c3%a4", "qv://localhost/a%2Fb%C3%A4"},
      {"qv://localhost/a?%7e=%2f", "qv://localhost/a?~=%2F"},
      {"qv://localhost/100%", "qv://localhost/100%"},  // no escape: left as it is
      {"qv://localhost/%zz", "qv://localhost/%zz"},
      {"https://User@Example.COM:8443/P", "https://User@example.com:8443/P"},
      {"https://ex%41mple.com/", "https://example.com/"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},  // no authority: no host
      {"about:blank#x", "about:blank"},
      {"not an address#x", "not an address"},
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalized_uri(in), out) << in;
}

TEST(NormalizedUri, KeepsTheFragmentOnlyWhenAsked) {
  // With the flag set the fragment is normalised like the rest, so %7e becomes ~ and %2f becomes
  // %2F, and an empty fragment keeps its lone #.
  EXPECT_EQ(normalized_uri("QV://localhost/e.html#k=%7e%2f", true), "qv://localhost/e.html#k=~%2F");
  EXPECT_EQ(normalized_uri("qv://localhost/e.html#", true), "qv://localhost/e.html#");
  EXPECT_EQ(normalized_uri("qv://localhost/e.html#", false), "qv://localhost/e.html");
}

TEST(NormalizedUri, SameResourceIgnoresFragmentsAndSpelling) {
  const std::string error_page = "qv://localhost/error.html#kind=offline&url=https%3A%2F%2Fa%2F";
  EXPECT_TRUE(same_resource(error_page, "qv://localhost/error.html"));
  EXPECT_TRUE(same_resource(error_page, "QV://LOCALHOST/./error.html#other"));
  EXPECT_FALSE(same_resource(error_page, "qv://localhost/error.htm"));
  EXPECT_FALSE(same_resource(error_page, "qv://evil/error.html"));
  EXPECT_FALSE(same_resource(error_page, "qv://localhost/error.html?x"));
  EXPECT_FALSE(same_resource("qv://localhost/A", "qv://localhost/a"));  // paths keep their case
}

}  // namespace
}  // namespace qv
