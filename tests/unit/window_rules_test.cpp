/*
 * Checks the rules deciding whether a page may move the window to another address, open a new
 * window, or start a download. Each decision takes the generated permission data, the service
 * origin and a request naming the target, the top document's address and a Requester. The
 * Requester says who asked, its own address where known and whether a user gesture came with it.
 * PageMoves, PageWindows and PageDownloads carry state between requests, and new_page resets
 * whatever the rules tie to one page load. Most tables give each case a fresh state object, so
 * order matters only where one object is reused.
 */
#include "core/window_rules.h"

#include <gtest/gtest.h>

#include "core/app_context.h"

namespace qv {
namespace {

// kOwn and kCallback sit on this origin; the chat and pay addresses are foreign to it.
constexpr const char* kService = "https://svc.example";
const std::string kOwn = std::string(kService) + "/workbench";
const std::string kCallback = std::string(kService) + "/auth/callback?code=1";
const std::string kWidget = "https://chat.example/widget";
const std::string kElsewhere = "https://chat.example/landing";
const std::string kGateway = "https://pay.example/checkout";
// A local page whose fragment carries details; only scheme, host and path decide where it points.
const std::string kErrorPage = "qv://localhost/error.html#kind=unreachable&url=https%3A%2F%2Fx";
using enum Asker;
using enum MoveVerdict;

// Builds a Requester from who asked, the asker's own address where known, and whether a gesture
// came with it.
Requester by(Asker asker, std::string url = {}, bool gesture = false) {
  return {asker, std::move(url), gesture};
}
// The address is filled only when the verdict hands the move to the default browser.
MoveDecision verdict(MoveVerdict v, std::string url = {}) { return {v, std::move(url)}; }

// The host may always move the window. The top document may too, except from a service page into a
// local page. A redirect is allowed unless it leads to a local page. A frame of another origin
// than the top, or another window, may only move it to the service. An unknown asker is allowed to
// the service, within the shown origin, or when the page has no foreign frame; otherwise it is
// asked about, gesture or not.
TEST(WindowRules, WhoMayMoveTheWindow) {
  const PermissionData permissions = generated_permissions();
  struct Case {
    const char* name;
    std::string url, top;
    Requester by;
    bool foreign_frame;
    MoveDecision expected;
  };
  const std::vector<Case> cases = {
      {"the host anywhere", kGateway, kOwn, by(kHost), true, verdict(kAllow)},
      {"the top document's own script", kGateway, kOwn, by(kTopDocument), true, verdict(kAllow)},
      {"a sign-in provider moves itself", kElsewhere, kWidget, by(kTopDocument), false,
       verdict(kAllow)},
      {"redirect of an allowed move", kGateway, kOwn, by(kRedirect), true, verdict(kAllow)},
      {"foreign frame to the service", kCallback, kOwn, by(kFrame, kWidget), true, verdict(kAllow)},
      {"foreign frame elsewhere", kElsewhere, kOwn, by(kFrame, kWidget), true, verdict(kRefuse)},
      {"foreign frame, gesture", kElsewhere, kOwn, by(kFrame, kWidget, true), true,
       verdict(kDefaultBrowser, kElsewhere)},
      {"foreign frame, gesture, outside the scope", "file:///etc/passwd", kOwn,
       by(kFrame, kWidget, true), true, verdict(kRefuse)},
      {"foreign frame, gesture, script address", "javascript:alert(1)", kOwn,
       by(kFrame, kWidget, true), true, verdict(kRefuse)},
      {"frame of the top's own origin", kGateway, kOwn, by(kFrame, kOwn + "/pane"), true,
       verdict(kAllow)},
      {"service frame inside a foreign top", kGateway, kWidget, by(kFrame, kOwn), false,
       verdict(kRefuse)},
      {"another port is another origin", "https://svc.example:8443/x", kOwn, by(kFrame, kWidget),
       true, verdict(kRefuse)},
      {"other window to the service", kOwn, kOwn, by(kOtherWindow, kGateway), false,
       verdict(kAllow)},
      {"other window elsewhere", kGateway, kOwn, by(kOtherWindow, kGateway), false,
       verdict(kRefuse)},
      {"other window of the service elsewhere", kGateway, kOwn, by(kOtherWindow, kOwn), false,
       verdict(kRefuse)},
      {"unknown to the service", kCallback, kOwn, by(kUnknown), true, verdict(kAllow)},
      {"unknown within the shown origin", "blob:https://pay.example/1", kGateway, by(kUnknown),
       true, verdict(kAllow)},
      {"unknown to a blob: elsewhere", "blob:https://chat.example/1", kGateway, by(kUnknown), true,
       verdict(kAsk)},
      {"unknown, no foreign frame", kGateway, kOwn, by(kUnknown), false, verdict(kAllow)},
      {"unknown with a foreign frame", kGateway, kOwn, by(kUnknown), true, verdict(kAsk)},
      {"unknown with a foreign frame, gesture", kGateway, kOwn, by(kUnknown, "", true), true,
       verdict(kAsk)},
      // The program's own pages: only the host, or a local page itself.
      {"host to the error page", kErrorPage, kOwn, by(kHost), false, verdict(kAllow)},
      {"service page to a local page", kErrorPage, kOwn, by(kTopDocument, "", true), false,
       verdict(kRefuse)},
      {"local page to a local page", "qv://localhost/index.html", kErrorPage, by(kTopDocument),
       false, verdict(kAllow)},
      {"frame to a local page", kErrorPage, kErrorPage, by(kFrame, kWidget, true), false,
       verdict(kRefuse)},
      {"other window forges the error page", kErrorPage, kErrorPage, by(kOtherWindow, kOwn), false,
       verdict(kRefuse)},
      {"unknown to a local page", kErrorPage, kErrorPage, by(kUnknown), false, verdict(kRefuse)},
      {"redirect to a local page", kErrorPage, kOwn, by(kRedirect), false, verdict(kRefuse)},
      {"local page back to the service", kOwn, kErrorPage, by(kTopDocument), false,
       verdict(kAllow)},
  };
  for (const Case& c : cases) {
    // foreign_frame says whether the page holds a frame of another origin; in these cases it
    // changes only the unknown asker's verdict.
    MoveRequest request{c.url, c.top, c.by, c.foreign_frame};
    EXPECT_EQ(decide_move(permissions, kService, request), c.expected) << c.name;
  }
}

// history_asker builds the Requester for a back or forward step from the gesture and foreign-frame
// flags. The four steps to kGateway trace it: a gesture with no foreign frame is allowed; no
// gesture, a foreign frame or both lead to a question; a step to the service is allowed and one to
// a local page refused.
TEST(WindowRules, HistoryStepsAreJudgedLikeAnyMove) {
  const PermissionData permissions = generated_permissions();
  struct Case {
    const char* name;
    std::string url;
    bool gesture, foreign_frame;
    MoveDecision expected;
  };
  const std::vector<Case> cases = {
      {"the capsule's back to a gateway", kGateway, true, false, verdict(kAllow)},
      {"back to the service", kOwn, false, true, verdict(kAllow)},
      {"a script's step elsewhere", kGateway, false, false, verdict(kAsk)},
      {"a frame's history.go(-2)", kGateway, false, true, verdict(kAsk)},
      {"a click that may have been the frame's", kGateway, true, true, verdict(kAsk)},
      {"to a local page", kErrorPage, true, false, verdict(kRefuse)},
  };
  for (const Case& c : cases) {
    // The engine never rules out another asker of a history step.
    MoveRequest request{c.url, kOwn, history_asker(c.gesture, c.foreign_frame), true};
    EXPECT_EQ(decide_move(permissions, kService, request), c.expected) << c.name;
  }
}

// stricter keeps whichever verdict comes first in the order refuse, ask, default browser, allow;
// so refuse with anything gives refuse, and ask with allow gives ask.
TEST(WindowRules, TheStricterReadingCountsAndARefusalHolds) {
  const std::vector<MoveVerdict> order = {kRefuse, kAsk, kDefaultBrowser, kAllow};
  for (size_t i = 0; i < order.size(); ++i)
    for (size_t j = 0; j < order.size(); ++j)
      EXPECT_EQ(stricter(verdict(order[i]), verdict(order[j])).verdict, order[std::min(i, j)])
          << i << " " << j;

  // After refused, a later ask in the same load becomes a refusal while an allow passes unchanged;
  // new_page forgets the refusal.
  PageMoves page;
  EXPECT_EQ(page.judge(verdict(kAsk)), verdict(kAsk));
  page.refused();
  EXPECT_EQ(page.judge(verdict(kAsk)), verdict(kRefuse)) << "拒绝 holds for the page load";
  EXPECT_EQ(page.judge(verdict(kAllow)), verdict(kAllow)) << "what needs no question still goes";
  page.new_page();
  EXPECT_EQ(page.judge(verdict(kAsk)), verdict(kAsk));
}

// The top document's gesture opens a popup even to a foreign address. Without one, a service
// target opens a popup, while about:blank and foreign targets are dropped. A frame of the top's
// origin acts like the page. A foreign frame without a gesture is always dropped; with one, an
// addressed target, the service included, goes to the default browser, but about:blank and file:
// are dropped. Unknown askers are always dropped, and the host's menu sends service targets to a
// popup and others to the browser.
TEST(WindowRules, WhoMayOpenWindows) {
  const PermissionData permissions = generated_permissions();
  using enum WindowAsk;
  using enum NewWindowChoice;
  struct Case {
    const char* name;
    std::string url;
    WindowAsk how;
    Requester by;
    NewWindowChoice choice;
    std::string handed = {};
  };
  const std::string report = std::string(kService) + "/report";
  const std::vector<Case> cases = {
      {"service page, gesture", report, kLinkTarget, by(kTopDocument, "", true), kPopup},
      {"service page script, gesture", kGateway, kScript, by(kTopDocument, "", true), kPopup},
      {"service page, prepared export", report, kScript, by(kTopDocument), kPopup},
      {"service page, blank, no gesture", "about:blank", kScript, by(kTopDocument), kDrop},
      {"service page, blank, gesture", "about:blank", kScript, by(kTopDocument, "", true), kPopup},
      {"service page, foreign, no gesture", kGateway, kScript, by(kTopDocument), kDrop},
      {"service frame, no gesture", report, kScript, by(kFrame, kOwn + "/pane"), kPopup},
      {"foreign frame, blank", "about:blank", kScript, by(kFrame, kWidget), kDrop},
      {"foreign frame, addressed", kElsewhere, kScript, by(kFrame, kWidget), kDrop},
      {"foreign frame, the service", report, kScript, by(kFrame, kWidget), kDrop},
      {"foreign frame link, no gesture", kElsewhere, kLinkTarget, by(kFrame, kWidget), kDrop},
      {"foreign frame link, gesture", kElsewhere, kLinkTarget, by(kFrame, kWidget, true),
       kDefaultBrowser, kElsewhere},
      {"foreign frame open, gesture", kElsewhere, kScript, by(kFrame, kWidget, true),
       kDefaultBrowser, kElsewhere},
      {"foreign frame blank, gesture", "about:blank", kScript, by(kFrame, kWidget, true), kDrop},
      {"foreign frame, gesture, outside the scope", "file:///etc/passwd", kLinkTarget,
       by(kFrame, kWidget, true), kDrop},
      {"foreign frame, gesture, the service", report, kLinkTarget, by(kFrame, kWidget, true),
       kDefaultBrowser, report},
      {"unknown asker", report, kScript, by(kUnknown), kDrop},
      {"unknown asker, gesture flag ignored", report, kLinkTarget, by(kUnknown, "", true), kDrop},
      {"the host's menu", kElsewhere, kContextMenu, by(kHost), kDefaultBrowser, kElsewhere},
      {"the host's menu, service", report, kContextMenu, by(kHost), kPopup},
  };
  for (const Case& c : cases) {
    // A fresh PageWindows per case keeps an earlier gesture-less popup from using up a later
    // case's allowance.
    PageWindows page;
    OpenRequest request{{c.url, kOwn, c.how, false}, c.by};
    auto decision = decide_open(permissions, kService, request, page);
    EXPECT_EQ(decision.choice, c.choice) << c.name;
    EXPECT_EQ(decision.url, c.handed) << c.name;
  }
}

TEST(WindowRules, OneGesturelessWindowPerPageLoad) {
  const PermissionData permissions = generated_permissions();
  const std::string report = std::string(kService) + "/report";
  const OpenRequest silent{{report, kOwn, WindowAsk::kScript, false}, by(kTopDocument)};
  const OpenRequest clicked{{report, kOwn, WindowAsk::kScript, false}, by(kTopDocument, "", true)};
  PageWindows page;
  std::vector<NewWindowChoice> got;
  // Five silent opens in one load trace the allowance: the first becomes a popup and the other
  // four are dropped.
  for (int i = 0; i < 5; ++i)
    got.push_back(decide_open(permissions, kService, silent, page).choice);
  EXPECT_EQ(got, (std::vector<NewWindowChoice>{NewWindowChoice::kPopup, NewWindowChoice::kDrop,
                                               NewWindowChoice::kDrop, NewWindowChoice::kDrop,
                                               NewWindowChoice::kDrop}));
  // A gesture's window never draws on the page's allowance.
  EXPECT_EQ(decide_open(permissions, kService, clicked, page).choice, NewWindowChoice::kPopup);
  // Dropped requests of foreign frames do not use it up either.
  PageWindows fresh;
  const OpenRequest frame{{report, kOwn, WindowAsk::kScript, false}, by(kFrame, kWidget)};
  EXPECT_EQ(decide_open(permissions, kService, frame, fresh).choice, NewWindowChoice::kDrop);
  EXPECT_EQ(decide_open(permissions, kService, silent, fresh).choice, NewWindowChoice::kPopup);
  // new_page gives the same state a fresh allowance, so the next silent open is a popup again.
  page.new_page();
  EXPECT_EQ(decide_open(permissions, kService, silent, page).choice, NewWindowChoice::kPopup);
}

// The top document, a frame of its origin and the host may start downloads, even of foreign files.
// A foreign frame is refused unless a gesture came with it, even when fetching the service's own
// file. A window a foreign frame opened is refused, and so is an unknown asker, whose gesture flag
// is ignored.
TEST(WindowRules, DownloadsAreJudgedByWhoStartedThem) {
  const std::string file = std::string(kService) + "/files/report.xlsx";
  const std::string foreign_file = "https://chat.example/files/x.exe";
  struct Case {
    const char* name;
    std::string url;
    Requester by;
    DownloadVerdict first;
  };
  const std::vector<Case> cases = {
      {"the page itself", file, by(kTopDocument), DownloadVerdict::kStart},
      {"the page, a foreign file", foreign_file, by(kTopDocument), DownloadVerdict::kStart},
      {"a frame of the page's origin", file, by(kFrame, kOwn + "/pane"), DownloadVerdict::kStart},
      // A foreign frame fetching the service's own file is still the foreign frame.
      {"foreign frame, the service's file", file, by(kFrame, kWidget), DownloadVerdict::kRefuse},
      {"foreign frame, its file", foreign_file, by(kFrame, kWidget), DownloadVerdict::kRefuse},
      {"foreign frame, gesture", foreign_file, by(kFrame, kWidget, true), DownloadVerdict::kStart},
      {"a window a foreign frame opened", file, by(kOtherWindow, kWidget),
       DownloadVerdict::kRefuse},
      {"unknown", file, by(kUnknown), DownloadVerdict::kRefuse},
      {"unknown, gesture flag ignored", file, by(kUnknown, "", true), DownloadVerdict::kRefuse},
      {"the host's menu", foreign_file, by(kHost), DownloadVerdict::kStart},
  };
  for (const Case& c : cases) {
    // A fresh PageDownloads per case means every verdict here is a first download.
    PageDownloads page;
    EXPECT_EQ(admit_download(page, c.url, kOwn, c.by), c.first) << c.name;
  }
  // A download nobody can name (a data: address) is a foreign frame's while the page holds one
  // or may; else the page's own, with the gesture seen.
  struct Unnamed {
    const char* name;
    std::optional<bool> foreign_frame;
    bool gesture;
    DownloadVerdict first;
  };
  const std::string data = "data:application/octet-stream,x";
  // The optional says whether a foreign frame is present: true or unknown refuses even with a
  // gesture, and only a definite false admits the download as the page's own.
  for (const Unnamed& c : std::vector<Unnamed>{
           {"frame present", true, false, DownloadVerdict::kRefuse},
           {"frame present, gesture", true, true, DownloadVerdict::kRefuse},
           {"no knowledge", std::nullopt, true, DownloadVerdict::kRefuse},
           {"no foreign frame", false, false, DownloadVerdict::kStart},
           {"no foreign frame, gesture", false, true, DownloadVerdict::kStart},
       }) {
    PageDownloads page;
    EXPECT_EQ(admit_download(page, data, kOwn, by(kUnknown, "", c.gesture), {c.foreign_frame}),
              c.first)
        << c.name;
  }
  // A foreign page gets one gesture-less download per window, however often it loads; the
  // service's page one per page load.
  {
    PageDownloads window;
    const DownloadPage around{false, kService};
    std::vector<DownloadVerdict> got;
    // Three loads of the gateway page: the first gesture-less download starts, and the second and
    // third are refused although new_page ran before each, while the gesture's download that
    // follows still starts.
    for (int load = 0; load < 3; ++load) {
      window.new_page();
      got.push_back(admit_download(window, foreign_file, kGateway, by(kTopDocument), around));
    }
    EXPECT_EQ(got, (std::vector<DownloadVerdict>{DownloadVerdict::kStart, DownloadVerdict::kRefuse,
                                                 DownloadVerdict::kRefuse}));
    EXPECT_EQ(admit_download(window, foreign_file, kGateway, by(kTopDocument, "", true), around),
              DownloadVerdict::kStart)
        << "a gesture's download is not counted";
    got.clear();
    // On the service page the same window starts one gesture-less download in each of two loads,
    // because new_page restores that allowance.
    for (int load = 0; load < 2; ++load) {
      window.new_page();
      got.push_back(admit_download(window, file, kOwn, by(kTopDocument), around));
    }
    EXPECT_EQ(got,
              (std::vector<DownloadVerdict>{DownloadVerdict::kStart, DownloadVerdict::kStart}));
  }
  // Refused foreign downloads do not use up the page's own gesture-less one.
  PageDownloads page;
  EXPECT_EQ(admit_download(page, file, kOwn, by(kFrame, kWidget)), DownloadVerdict::kRefuse);
  EXPECT_EQ(admit_download(page, file, kOwn, by(kTopDocument)), DownloadVerdict::kStart);
  // A second gesture-less download in the same load of the page is not refused outright but asked
  // about.
  EXPECT_EQ(admit_download(page, file, kOwn, by(kTopDocument)), DownloadVerdict::kAsk);
}

}  // namespace
}  // namespace qv
