/*
 * Checks the rules for pages that ask for new windows and for links to external handlers: how an
 * address reduces to an origin, which choice decide_new_window makes for each mix of address,
 * opener, way of asking and user gesture, when mailto and tel links reach their handler, and how
 * GestureBudget hands out one launch and one popup per gesture.
 */
#include "core/new_window.h"

#include <gtest/gtest.h>

#include "core/app_context.h"

namespace qv {
namespace {

// No trailing slash, so cases append paths directly and it compares equal to a computed origin.
constexpr const char* kService = "https://svc.example";
using enum WindowAsk;
using enum NewWindowChoice;

TEST(Origin, OfAddresses) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  };
  // The host is lower-cased and a scheme's default port dropped, a blob address yields the origin
  // it wraps, and addresses with no host-based origin or with user info give none.
  for (const Case& c : std::initializer_list<Case>{
           {"https://Svc.Example/a?b#c", "https://svc.example"},
           {"https://svc.example:443/", "https://svc.example"},
           {"https://svc.example:8443/", "https://svc.example:8443"},
           {"http://svc.example:80/x", "http://svc.example"},
           {"blob:https://svc.example/1f2e", "https://svc.example"},
           {"qv://localhost/index.html", "qv://localhost"},
           {"about:blank", std::nullopt},
           {"data:text/plain,x", std::nullopt},
           {"mailto:a@b.example", std::nullopt},
           {"https://user@svc.example/", std::nullopt},
           {"", std::nullopt},
       })
    EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

TEST(NewWindow, DecisionTable) {
  const PermissionData permissions = generated_permissions();
  const std::string own = std::string(kService) + "/workbench";
  const std::string foreign = "https://pay.example/checkout";
  struct Case {
    std::string url, opener;
    WindowAsk how;
    bool gesture;
    NewWindowChoice choice;
    // Left empty unless the choice is kDefaultBrowser, where it holds the address handed over with
    // its scheme lower-cased, as the HTTPS case shows.
    std::string handed = {};
  };
  const std::vector<Case> cases = {
      // The service's own windows: a popup however they were asked for, with or without a
      // gesture when the service's page asks.
      {kService + std::string("/report"), own, kLinkTarget, true, kPopup},
      {kService + std::string("/report"), own, kLinkTarget, false, kPopup},
      {kService + std::string("/report"), own, kModifiedClick, true, kPopup},
      {kService + std::string("/report"), own, kMiddleClick, true, kPopup},
      {kService + std::string("/report"), own, kContextMenu, false, kPopup},
      {kService + std::string("/export/1"), own, kScript, true, kPopup},
      {kService + std::string("/export/1"), own, kScript, false, kPopup},  // after a fetch
      {"https://SVC.example:443/x", own, kScript, false, kPopup},
      {"about:blank", own, kScript, false, kPopup},  // filled in by the service's script
      {"", own, kScript, false, kPopup},
      // A foreign page cannot make the service pop up on its own; from a click it can.
      {kService + std::string("/x"), foreign, kScript, false, kDrop},
      {kService + std::string("/x"), foreign, kLinkTarget, false, kDrop},
      {kService + std::string("/x"), foreign, kLinkTarget, true, kPopup},
      // Another port or scheme is another origin.
      {"https://svc.example:8443/x", own, kScript, false, kDrop},
      {"http://svc.example/x", own, kLinkTarget, true, kDefaultBrowser, "http://svc.example/x"},
      // Script-opened windows of other origins: a popup from a gesture, else nothing.
      {foreign, own, kScript, true, kPopup},
      {foreign, own, kScript, false, kDrop},
      {"about:blank", foreign, kScript, true, kPopup},
      {"about:blank", foreign, kScript, false, kDrop},
      {"mailto:a@b.example", own, kScript, true, kDefaultBrowser, "mailto:a@b.example"},
      {"javascript:alert(1)", own, kScript, true, kDrop},
      {"file:///etc/passwd", own, kScript, true, kDrop},
      // Links of other origins meant for a new window: the default browser, from a gesture and
      // inside the opener scope only.
      {foreign, own, kLinkTarget, true, kDefaultBrowser, foreign},
      {foreign, own, kModifiedClick, true, kDefaultBrowser, foreign},
      {foreign, own, kMiddleClick, true, kDefaultBrowser, foreign},
      {foreign, own, kContextMenu, false, kDefaultBrowser, foreign},
      {foreign, own, kLinkTarget, false, kDrop},
      {foreign, own, kMiddleClick, false, kDrop},
      {"HTTPS://pay.example/", own, kLinkTarget, true, kDefaultBrowser, "https://pay.example/"},
      {"tel:+8610000000", own, kModifiedClick, true, kDefaultBrowser, "tel:+8610000000"},
      {"ftp://files.example/a", own, kLinkTarget, true, kDrop},
      {"weixin://dl/chat", own, kModifiedClick, true, kDrop},
      {"file:///etc/passwd", own, kContextMenu, true, kDrop},
      {"data:text/html,x", own, kLinkTarget, true, kDrop},
  };
  for (const Case& c : cases) {
    // own and foreign differ only in the opener's origin; a gesture matters for foreign openers
    // and for other targets but never for the service's own popups.
    auto d = decide_new_window(permissions, kService, {c.url, c.opener, c.how, c.gesture});
    EXPECT_EQ(d.choice, c.choice) << c.url << " from " << c.opener << " how "
                                  << static_cast<int>(c.how) << " gesture " << c.gesture;
    EXPECT_EQ(d.url, c.handed) << c.url;
  }
}

TEST(NewWindow, MailAndPhoneLinksGoToTheirHandlerOnlyFromAGesture) {
  const PermissionData permissions = generated_permissions();
  // A mailto or tel address with a gesture goes to the default handler; the scheme is matched
  // case-insensitively and handed on lower-cased.
  auto mail = decide_handler_navigation(permissions, "mailto:help@svc.example", true);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->choice, kDefaultBrowser);
  EXPECT_EQ(mail->url, "mailto:help@svc.example");
  auto tel = decide_handler_navigation(permissions, "TEL:+86", true);
  ASSERT_TRUE(tel);
  EXPECT_EQ(tel->url, "tel:+86");
  // Without a gesture the link still falls under this rule but is dropped, so a present result
  // holding kDrop differs from an empty one.
  auto silent = decide_handler_navigation(permissions, "mailto:x@y.example", false);
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->choice, kDrop);
  // Any other scheme, including one that only starts with mailto, gives no result at all.
  for (const char* other : {"https://svc.example/", "weixin://dl", "mailtox:a", "about:blank"})
    EXPECT_FALSE(decide_handler_navigation(permissions, other, true)) << other;
}

TEST(GestureBudget, OneLaunchAndOnePopupPerGesture) {
  GestureBudget budget;
  // Before the first begin_gesture neither allowance is available.
  EXPECT_FALSE(budget.take_launch()) << "no input yet: nothing to draw on";
  EXPECT_FALSE(budget.take_popup());
  budget.begin_gesture();
  EXPECT_TRUE(budget.take_launch());
  EXPECT_TRUE(budget.take_popup());
  // Spending one kind does not spend the other, and every further take within the same gesture
  // fails.
  for (int i = 0; i < 22; ++i) {
    EXPECT_FALSE(budget.take_launch());
    EXPECT_FALSE(budget.take_popup());
  }
  // A new gesture refills both, usable in either order, and gesture() counts the begin_gesture
  // calls, here 2.
  budget.begin_gesture();
  EXPECT_TRUE(budget.take_popup());
  EXPECT_TRUE(budget.take_launch());
  EXPECT_EQ(budget.gesture(), 2u);
}

}  // namespace
}  // namespace qv
