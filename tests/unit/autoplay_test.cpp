#include "core/autoplay.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Autoplay, OnlyTheServiceAndLocalPagesSoundUnprompted) {
  const std::string service = "https://service.example";
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://service.example/workbench", true},
      {"https://SERVICE.example:443/orders?x=1#a", true},
      {"qv://localhost/error.html", true},
      {"blob:https://service.example/1b4e", true},
      // Look-alikes and neighbours of the service are other origins.
      {"http://service.example/workbench", false},
      {"https://service.example:8443/", false},
      {"https://sub.service.example/", false},
      {"https://service.example.evil.test/", false},
      {"https://evil.test/?u=https://service.example/", false},
      {"qv://localhost.evil/", false},
      {"blob:https://evil.test/1b4e", false},
      // Documents without an origin of their own never do.
      {"about:blank", false},
      {"data:text/html,<audio autoplay>", false},
      {"", false},
      {"not a url", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(may_play_sound_unprompted(c.url, service), c.allowed) << c.url;
}

TEST(Autoplay, WithoutAServiceOriginNothingSounds) {
  EXPECT_FALSE(may_play_sound_unprompted("https://service.example/", ""));
  EXPECT_FALSE(may_play_sound_unprompted("qv://localhost/index.html", ""));
}

TEST(Autoplay, ANavigationIsGrantedOnlyUnderATopDocumentThatMaySound) {
  const std::string service = "https://service.example";
  struct Case {
    const char* url;
    const char* top;
    bool granted;
  } cases[] = {
      {"https://service.example/workbench", "", true},             // the view's first page
      {"https://service.example/workbench", "about:blank", true},  // a script-opened popup
      {"https://service.example/orders", "https://service.example/workbench", true},
      {"https://service.example/workbench", "qv://localhost/error.html", true},  // recovery
      {"qv://localhost/error.html", "https://service.example/workbench", true},
      // A frame of the service inside another site's page would grant that page.
      {"https://service.example/widget", "https://evil.test/", false},
      {"https://service.example/widget", "about:srcdoc", false},
      {"https://service.example/widget", "data:text/html,x", false},
      // Other sites never, whatever the top document.
      {"https://evil.test/", "https://service.example/workbench", false},
      {"https://evil.test/", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(grant_sound_for_navigation(c.url, c.top, service), c.granted)
        << c.url << " under " << c.top;
}

}  // namespace
}  // namespace qv
