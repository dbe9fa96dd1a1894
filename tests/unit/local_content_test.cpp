#include "core/local_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/build_info.h"

namespace qv {

extern const std::string_view kFallbackPage;

namespace {

// More keys than the program ships, so the order of the candidates shows.
Assets fixture() {
  Assets assets;
  assets.files.emplace("/index.html", "INDEX");
  assets.files.emplace("/about.html", "ABOUT");
  assets.files.emplace("/guide/index.html", "GUIDE");
  assets.files.emplace("/docs", "DOCS");
  assets.files.emplace("/docs.html", "DOCS-HTML");
  assets.files.emplace("/app.js", "APP");
  assets.files.emplace("/a b.txt", "SPACE");
  assets.files.emplace("/50%.txt", "PERCENT");
  return assets;
}

TEST(LocalContent, FindsTheFirstCandidateThatExists) {
  const Assets assets = fixture();
  const std::string long_name(100000, 'a');
  std::string long_escaped = "/";
  for (int i = 0; i < 20000; ++i) long_escaped += "%41";
  struct Case {
    std::string path;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},   // one trailing slash goes
      {"/about//", "/index.html"},  // only one
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/docs", "/docs"},  // the candidate itself before ".html"
      {"/app.js", "/app.js"},
      {"/a%20b.txt", "/a b.txt"},
      {"/%61bout", "/about.html"},   // decoded before the candidates are tried
      {"/about%2F", "/index.html"},  // an escaped slash is not the trailing slash
      {"/%2Fabout", "/about.html"},  // the leading "/" is already there after decoding
      {"//", "/index.html"},
      {"/icons/app-icon.png", "/index.html"},
      {"/missing.css", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/..%2F..%2Fetc%2Fpasswd", "/index.html"},
      {"/%00", "/index.html"},
      {"/about%00", "/index.html"},  // a NUL does not cut the name short
      {"/index.html%00.js", "/index.html"},
      {"/\xff\xfe", "/index.html"},
      {"/" + long_name, "/index.html"},
      {long_escaped, "/index.html"},
      // A "%" that starts no valid escape stays literal; the lookup goes on as usual.
      {"/50%.txt", "/50%.txt"},
      {"/50%25.txt", "/50%.txt"},
      {"/50%", "/index.html"},
      {"/%", "/index.html"},
      {"/%4", "/index.html"},
      {"/%zz", "/index.html"},
      {"/%G1", "/index.html"},
      {"/a%2", "/index.html"},
      {"%/", "/index.html"},
      {"/%%", "/index.html"},
      {"/about%%41", "/index.html"},  // "about%A": the second "%" still starts an escape
      {"/%about", "/index.html"},
      {"/" + long_name + "%G", "/index.html"},
  };
  for (const auto& c : cases) {
    auto found = find_local_asset(assets, c.path);
    ASSERT_TRUE(found) << c.path.substr(0, 60) << ": " << found.error().message;
    EXPECT_EQ(found->key, c.key) << c.path.substr(0, 60);
    EXPECT_EQ(found->bytes, assets.files.find(c.key)->second) << c.path.substr(0, 60);
  }
}

TEST(LocalContent, WithoutTheLastResortNothingIsFound) {
  Assets assets;
  assets.files.emplace("/about.html", "ABOUT");
  EXPECT_FALSE(find_local_asset(assets, "/"));
  EXPECT_FALSE(find_local_asset(assets, "/missing"));
  EXPECT_TRUE(find_local_asset(assets, "/about"));
}

TEST(LocalContent, EveryPathOfTheProgramGetsTheFallbackPageAsHtml) {
  const Assets assets = packaged_assets();
  for (const char* path : {"/", "/index.html", "/icons/app-icon.png", "/no/such/file.js",
                           "/desktop-login/", "/%E6%A0%96", "/50%", "/%zz"}) {
    auto found = find_local_asset(assets, path);
    ASSERT_TRUE(found) << path;
    EXPECT_EQ(found->key, "/index.html");
    EXPECT_EQ(found->mime_type, "text/html");
    EXPECT_EQ(found->bytes, kFallbackPage);
  }
}

// The page stays on the service's own copy only when its comparison names the host exactly as the
// browser reports `location.hostname`: lower case ASCII, the port left out.
TEST(LocalContent, FallbackPageComparesTheServiceHostAsPagesSeeIt) {
  const std::string host(build_info::kServiceHost);
  // host[:port], where an IPv6 host keeps its brackets and its colons.
  const size_t colon = host.rfind(':');
  const bool has_port = colon != std::string::npos && (host[0] != '[' || host[colon - 1] == ']');
  const std::string hostname = has_port ? host.substr(0, colon) : host;
  ASSERT_FALSE(hostname.empty());
  EXPECT_TRUE(std::all_of(hostname.begin(), hostname.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7F && !(c >= 'A' && c <= 'Z');
  })) << hostname;
  const std::string comparison = "location.hostname !== \"" + hostname + "\"";
  EXPECT_NE(kFallbackPage.find(comparison), std::string_view::npos) << comparison;
  EXPECT_NE(kFallbackPage.find("location.replace(\"https://" + host + "/desktop-login\")"),
            std::string_view::npos);
}

TEST(LocalContent, MimeTypeFollowsTheKeysExtension) {
  struct Case {
    const char* key;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/A/PAGE.HTM", "text/html"},
      {"/app.js", "text/javascript"},
      {"/style.css", "text/css"},
      {"/logo.svg", "image/svg+xml"},
      {"/logo.png", "image/png"},
      {"/data.json", "application/json"},
      {"/docs", "application/octet-stream"},
      {"/v1.2/README", "application/octet-stream"},  // a dot in a folder is no extension
      {"/archive.tar.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for_key(c.key), c.type) << c.key;
}

TEST(LocalContent, OriginIsExactlySchemeAndHost) {
  EXPECT_EQ(local_content_origin(), "qv://localhost");
  for (const char* url : {"qv://localhost", "qv://localhost/", "qv://localhost/index.html?x#y",
                          "qv://localhost?x", "qv://localhost#y"})
    EXPECT_TRUE(is_local_content_url(url)) << url;
  for (const char* url :
       {"", "qv:", "qv:/localhost/", "qv://localhost:80/", "qv://other/", "qv://localhost.evil/",
        "qv://user@localhost/", "https://localhost/", "http://qv.localhost/", "qvx://localhost/",
        "about:blank", "QV://LOCALHOST/", "qv://localhost@evil/", "qv://localhostx/",
        " qv://localhost/"})
    EXPECT_FALSE(is_local_content_url(url)) << url;
}

}  // namespace
}  // namespace qv
