// Who may move `main`, and whose input is a gesture, in the Windows program: the rules over facts
// a test sets, then the real program under Wine against the fake engine (fake_webview2/), with
// a frame of another origin, popup windows and input given to this or another program's window.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/recovery.h"
#include "core/window_rules.h"
#include "fake_program.h"
#include "program_fixture.h"
#include "shell/win/navigation_guard_win.h"
#include "shell/win/own_input_win.h"
#include "shell/win/permission_prompt_win.h"
#include "shell/win/popup_win.h"
#include "shell/win/win_parts.h"
#include "win_test_util.h"

namespace qv::wintest {
namespace {

using json = nlohmann::json;

// The service's origin: decide_move is given it as the service, and the cases expect addresses
// under it to be let in where other addresses are refused or asked about.
const std::string kService = "https://127.0.0.1:8443";
const std::string kServicePage = kService + "/workbench";
// The frame of another origin that service_page_with_frame loads into the service page; as a
// Referer it names that frame as the sender.
const std::string kWidget = "https://widget.example/chat";
// An address on the program's local qv: origin, shaped like its error page, whose fragment names
// an outside address; every case here that targets it expects a refusal or a cancelled navigation.
const std::string kForged =
    "qv://localhost/error.html#kind=unreachable&url=https%3A%2F%2Fevil.example";

// ---- The rule ----------------------------------------------------------------------------------

TEST(TopMoveRule, WhoAskedAsTheFactsTellIt) {
  using shell::win::NavigationFacts;
  const std::string kTo = "https://widget.example/login";
  // One row of facts handed to move_request, with the asker, gesture and foreign_frame_present the
  // request must carry.
  struct Case {
    const char* name;
    NavigationFacts facts;
    Asker asker;
    bool gesture = false;
    // In this table it is true exactly in the rows whose asker is kUnknown; every other row leaves
    // it false.
    bool others_could = false;  // foreign_frame_present
  } cases[] = {
      {"the host", {.target = kTo, .by_host = true, .foreign_frames = true}, Asker::kHost},
      {"a redirect", {.target = kTo, .redirect = true, .foreign_frames = true}, Asker::kRedirect},
      {"back, with no frame seen",
       {.target = kTo, .traversal = true},
       Asker::kUnknown,
       false,
       true},
      {"back, the headers of the entry's first visit naming the page",
       {.target = kTo, .top_url = kServicePage, .initiator = kService, .traversal = true},
       Asker::kUnknown,
       false,
       true},
      {"the page names itself",
       {.target = kTo,
        .top_url = kServicePage,
        .initiator = kService,
        .gesture = true,
        .foreign_frames = true},
       Asker::kTopDocument,
       true},
      {"a frame names itself",
       {.target = kTo,
        .top_url = kServicePage,
        .initiator = "https://widget.example",
        .gesture = true,
        .foreign_frames = true},
       Asker::kFrame,
       true},
      {"another window names itself",
       {.target = kTo,
        .top_url = kServicePage,
        .initiator = "https://popup.example",
        .gesture = true,
        .other_windows = true},
       Asker::kOtherWindow,
       false},
      {"nobody named, nothing else seen",
       {.target = kTo, .top_url = kServicePage},
       Asker::kUnknown,
       false,
       true},
      {"nobody named, to the local origin",
       {.target = kForged, .top_url = kForged},
       Asker::kUnknown,
       false,
       true},
      {"another origin named, no frame seen and no other window",
       {.target = kTo, .top_url = kServicePage, .initiator = "https://widget.example"},
       Asker::kFrame},
      {"nobody named, a frame there",
       {.target = kTo, .top_url = kServicePage, .foreign_frames = true},
       Asker::kUnknown,
       false,
       true},
      {"nobody named, another window open",
       {.target = kTo, .top_url = kServicePage, .other_windows = true},
       Asker::kUnknown,
       false,
       true},
      {"nobody named, another window open, input to this one",
       {.target = kTo, .top_url = kServicePage, .gesture = true, .other_windows = true},
       Asker::kUnknown,
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // move_request builds the request from the facts alone; the target and top address must come
    // through unchanged.
    auto request = shell::win::move_request(c.facts);
    EXPECT_EQ(request.url, c.facts.target);
    EXPECT_EQ(request.top_url, c.facts.top_url);
    EXPECT_EQ(request.by.asker, c.asker);
    // user_gesture is checked only where the asker is not the host, a redirect or the top
    // document, so rows of those three askers may leave gesture at its default.
    if (c.asker != Asker::kHost && c.asker != Asker::kRedirect && c.asker != Asker::kTopDocument)
      EXPECT_EQ(request.by.user_gesture, c.gesture);
    EXPECT_EQ(request.foreign_frame_present, c.others_could);
  }
}

TEST(TopMoveRule, FramesAndOtherWindowsSendMainOnlyToTheService) {
  using shell::win::NavigationFacts;
  // The generated permission data; the same data is used for every row, so only the facts decide
  // each verdict.
  const PermissionData permissions = generated_permissions();
  // Facts and the verdict decide_move must give for them.
  struct Case {
    const char* name;
    NavigationFacts facts;
    MoveVerdict verdict;
  } cases[] = {
      {"a forged error page while the error page shows",
       {.target = kForged, .top_url = "qv://localhost/error.html#kind=offline"},
       MoveVerdict::kRefuse},
      {"a forged error page from another window",
       {.target = kForged,
        .top_url = kServicePage,
        .initiator = "https://popup.example",
        .other_windows = true},
       MoveVerdict::kRefuse},
      {"a sender nobody names, no frame seen",
       {.target = "https://pay.example/", .top_url = kServicePage},
       MoveVerdict::kAsk},
      {"a sender nobody names, to the service",
       {.target = kService + "/orders", .top_url = kServicePage, .other_windows = true},
       MoveVerdict::kAllow},
      {"the page's script names itself",
       {.target = "https://pay.example/", .top_url = kServicePage, .initiator = kService},
       MoveVerdict::kAllow},
      {"a widget's history.go(-2) to a foreign page shown before",
       {.target = "https://partner.example/",
        .top_url = kServicePage,
        .initiator = kService,
        .traversal = true},
       MoveVerdict::kAsk},
      {"a foreign page the user let in, loaded again where it is",
       {.target = "https://partner.example/",
        .top_url = "https://partner.example/",
        .reload = true},
       MoveVerdict::kAllow},
      {"a reload that lands elsewhere is a move like any other",
       {.target = "https://partner.example/", .top_url = kServicePage, .reload = true},
       MoveVerdict::kAsk},
      {"back to the service",
       {.target = kService + "/home", .top_url = "https://partner.example/", .traversal = true},
       MoveVerdict::kAllow},
      {"a frame to the service's callback",
       {.target = kService + "/login/callback?code=1",
        .top_url = kServicePage,
        .initiator = "https://qr.example",
        .foreign_frames = true},
       MoveVerdict::kAllow},
      {"a frame to its own site",
       {.target = "https://widget.example/",
        .top_url = kServicePage,
        .initiator = "https://widget.example",
        .foreign_frames = true},
       MoveVerdict::kRefuse},
      {"a frame's click to its own site",
       {.target = "https://widget.example/",
        .top_url = kServicePage,
        .initiator = "https://widget.example",
        .gesture = true,
        .foreign_frames = true},
       MoveVerdict::kDefaultBrowser},
      {"an unnamed sender with a frame there",
       {.target = "https://widget.example/", .top_url = kServicePage, .foreign_frames = true},
       MoveVerdict::kAsk},
      {"the page's own form with a frame there",
       {.target = "https://pay.example/",
        .top_url = kServicePage,
        .initiator = kService,
        .foreign_frames = true},
       MoveVerdict::kAllow},
      {"another window to its site",
       {.target = "https://popup.example/",
        .top_url = kServicePage,
        .initiator = "https://popup.example",
        .other_windows = true},
       MoveVerdict::kRefuse},
      {"another window to the service",
       {.target = kService + "/orders",
        .top_url = kServicePage,
        .initiator = "https://popup.example",
        .other_windows = true},
       MoveVerdict::kAllow},
      {"a redirect of an allowed navigation",
       {.target = "https://bank.example/3ds",
        .top_url = kServicePage,
        .redirect = true,
        .foreign_frames = true},
       MoveVerdict::kAllow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The facts go through move_request first, so this tests both steps together; only the verdict
    // is compared, not its other fields.
    EXPECT_EQ(decide_move(permissions, kService, shell::win::move_request(c.facts)).verdict,
              c.verdict);
  }
}

TEST(TopMoveRule, FramesOfAnotherOriginThanTheTopDocument) {
  // A frame address, the top document's address, and whether the frame counts as foreign.
  struct Case {
    const char* frame;
    const char* top;
    bool foreign;
  } cases[] = {
      {"https://127.0.0.1:8443/ad", "https://127.0.0.1:8443/home", false},
      {"https://widget.example/chat", "https://127.0.0.1:8443/home", true},
      {"http://127.0.0.1:8443/x", "https://127.0.0.1:8443/home", true},
      {"about:blank", "https://127.0.0.1:8443/home", false},
      {"about:srcdoc", "https://127.0.0.1:8443/home", false},
      {"data:text/html,<p>x</p>", "https://127.0.0.1:8443/home", true},
      {"blob:https://127.0.0.1:8443/1234", "https://127.0.0.1:8443/home", false},
      {"not a url", "https://127.0.0.1:8443/home", true},
      {"qv://localhost/index.html", "https://127.0.0.1:8443/home", true},
  };
  // In these rows about:blank, about:srcdoc and a blob: of the top's origin count as the same
  // origin, while http against https on the same host, a data: address, an unparseable string and
  // the local qv: origin count as foreign.
  for (const auto& c : cases)
    EXPECT_EQ(shell::win::foreign_frame(c.frame, c.top), c.foreign) << c.frame << " in " << c.top;
}

// ---- The program ------------------------------------------------------------------------------

class NavigationTest : public ProgramDesktopTest {
 protected:
  void SetUp() override {
    ProgramDesktopTest::SetUp();
    // Every test starts only once the program reports ready, so no command reaches the fake before
    // its command window exists.
    ASSERT_TRUE(program_.wait_ready());
  }
  // A top-level navigation the page starts; whether the program cancelled it.
  std::optional<bool> cancelled(json command, int id) {
    // Any "op" or "id" in the caller's object is overwritten, so callers pass only the
    // navigation's fields.
    command["op"] = "navigate";
    command["id"] = id;
    // nullopt means no answer: the send failed, the navigation never completed, or no start
    // carrying the id was logged.
    if (!program_.send(command)) return std::nullopt;
    auto done = program_.wait_for("navigation_completed", id);
    if (!done) return std::nullopt;
    // A redirect logs a second navigation_starting with the same id, so the search runs from the
    // newest event back; the redirect's start decides, e.g. the payment form's answer is that of
    // the bank.example/3ds leg.
    auto starts = program_.events("navigation_starting");
    for (auto it = starts.rbegin(); it != starts.rend(); ++it)
      if ((*it)["id"] == id) return (*it)["cancelled"].get<bool>();
    return std::nullopt;
  }
  // The service page, committed, holding a frame of another origin.
  void service_page_with_frame(int id) {
    // The page takes the given id and the frame id+1; callers step ids by 10 and use id+2 for
    // their own navigation, so the ids never collide.
    ASSERT_EQ(cancelled({{"url", kServicePage}, {"user", false}}, id), false);
    ASSERT_TRUE(program_.send({{"op", "frame_navigate"}, {"url", kWidget}, {"id", id + 1}}));
    ASSERT_TRUE(program_.wait_for("frame_navigated", id + 1));
  }
  // The address of the newest committed document, or an empty string before any commit.
  std::string current() {
    auto loads = program_.events("content_loading");
    return loads.empty() ? "" : loads.back()["url"].get<std::string>();
  }
  Program program_;
};

TEST_F(NavigationTest, NeitherFramesNorOtherWindowsMoveMainToALocalOrForeignAddress) {
  // Records the addresses the program hands to the default https handler; none may be opened here.
  RecordingHandler https(L"https");
  struct Case {
    const char* name;
    json navigation;
    bool allowed;
  } cases[] = {
      {"the frame sends the top to its site",
       {{"url", "https://widget.example/login"}, {"headers", {{"Referer", kWidget}}}},
       false},
      {"the frame hides its address", {{"url", "https://widget.example/login"}}, false},
      {"the frame shows a forged error page", {{"url", kForged}}, false},
      {"a forged error page from a click", {{"url", kForged}, {"user", true}}, false},
      {"the frame sends the top to the service's callback",
       {{"url", kService + "/login/callback?code=7"}, {"headers", {{"Referer", kWidget}}}},
       true},
      {"the service page submits a payment form",
       {{"url", "https://pay.example/checkout"},
        {"headers", {{"Origin", kService}}},
        {"redirect", "https://bank.example/3ds"}},
       true},
      {"the service page's script redirect to its sign-in provider",
       {{"url", "https://signin.example/authorize"}, {"headers", {{"Referer", kServicePage}}}},
       true},
  };
  // Each case uses ids id, id+1 and id+2 out of its block of ten.
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    id += 10;
    // Every case starts from a freshly committed service page with its frame, so a refused move
    // must leave current() at kServicePage.
    service_page_with_frame(id);
    json navigation = c.navigation;
    // Rows that say nothing of a gesture are sent explicitly without one.
    if (!navigation.contains("user")) navigation["user"] = false;
    EXPECT_EQ(cancelled(navigation, id + 2), !c.allowed);
    // Where the engine redirects, the document lands at the redirect's address, e.g.
    // bank.example/3ds for the payment form; else at "url".
    const std::string landed = navigation.value("redirect", navigation["url"].get<std::string>());
    if (c.allowed)
      EXPECT_EQ(current(), landed);
    else
      EXPECT_EQ(current(), kServicePage) << "main left the service page";
  }
  // Without a frame seen the page's own script, naming itself, may go anywhere but the local
  // origin; unnamed, it waits for the user's answer (a frame may have hidden itself).
  EXPECT_EQ(cancelled({{"url", kServicePage}, {"user", false}}, 200), false);
  // Unnamed and without a gesture, a move to another site is cancelled to ask the user, even with
  // no frame on the page.
  EXPECT_EQ(cancelled({{"url", "https://pay.example/"}, {"user", false}}, 201), true);
  // The same address with a Referer naming the service page is the page's own script and goes
  // ahead.
  EXPECT_EQ(cancelled({{"url", "https://pay.example/"},
                       {"user", false},
                       {"headers", {{"Referer", kServicePage}}}},
                      202),
            false);
  // The local error page's address is refused even with no frame there.
  EXPECT_EQ(cancelled({{"url", kForged}, {"user", false}}, 203), true);
  // The message is built only when the check fails, that is when the list is not empty, so the
  // first element exists.
  EXPECT_TRUE(https.opened().empty()) << https.opened()[0];
}

TEST_F(NavigationTest, AClickThatMayBeTheFramesGoesToTheBrowserOnce) {
  RecordingHandler https(L"https");
  service_page_with_frame(1);
  HWND main = main_window();
  // Input counts as the user's only while main is in front; user_input then gives it input as the
  // user would.
  ASSERT_TRUE(bring_to_front(main));
  user_input();
  // The frame's target=_top link and a second one in the same click.
  const json from_frame = {{"Referer", kWidget}};
  // A gesture and a Referer naming the frame: main does not move; the link is handed to the
  // default browser instead.
  EXPECT_EQ(
      cancelled({{"url", "https://widget.example/more"}, {"user", true}, {"headers", from_frame}},
                10),
      true);
  EXPECT_EQ(
      cancelled({{"url", "https://widget.example/again"}, {"user", true}, {"headers", from_frame}},
                11),
      true);
  // Waits for the first hand-over, then pumps a further second so a second one, if any, would have
  // been recorded.
  EXPECT_TRUE(wait_until([&] { return !https.opened().empty(); }));
  pump_for(1000);
  // The two navigations came from one click, so only the first is opened.
  EXPECT_EQ(https.opened(), std::vector<std::string>{"https://widget.example/more"});
  EXPECT_EQ(current(), kServicePage);
  // The page's own link (its document named as the sender) stays in main.
  user_input();
  // The same gesture with the page naming itself is not cancelled: the link loads in main.
  EXPECT_EQ(cancelled({{"url", "https://docs.example/"},
                       {"user", true},
                       {"headers", {{"Referer", kServicePage}}}},
                      12),
            false);
}

// The host's question strip on main: its text and the button with that label.
struct Question {
  // The text of the strip's Static control; the last one found wins if there are several.
  std::wstring text;
  // The buttons found by their labels; either stays null when its label is absent.
  HWND allow = nullptr, deny = nullptr;
};
std::optional<Question> question(HWND parent = main_window()) {
  // Looks only among main's, or the given parent's, direct children; a strip that exists but is
  // hidden counts as no question.
  HWND strip = FindWindowExW(parent, nullptr, shell::win::kPermissionPromptClass, nullptr);
  if (!strip || !IsWindowVisible(strip)) return std::nullopt;
  Question q;
  for (HWND c = GetWindow(strip, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[64] = {}, text[512] = {};
    GetClassNameW(c, cls, 64);
    GetWindowTextW(c, text, 512);
    if (_wcsicmp(cls, L"Static") == 0) q.text = text;
    // The button labelled for allowing goes to allow, the one labelled for refusing to deny; the
    // tests click one of them.
    if (std::wstring(text) == L"允许") q.allow = c;
    if (std::wstring(text) == L"拒绝") q.deny = c;
  }
  return q;
}

TEST_F(NavigationTest, AMoveNoOneCanBeToldForIsTheUsersToAllow) {
  const std::string target = "https://signin.example/authorize";
  // The refusing round runs first, with ids 20 to 22, then the allowing round with ids 10 to 12,
  // each on a freshly loaded service page.
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "允许" : "拒绝");
    const int id = allow ? 10 : 20;
    service_page_with_frame(id);
    // A script of the page or of its frame, which the engine does not tell apart.
    EXPECT_EQ(cancelled({{"url", target}, {"user", false}}, id + 2), true);
    std::optional<Question> q;
    // Waits until the strip is shown and both buttons are found, not merely until the strip
    // exists.
    ASSERT_TRUE(wait_until([&] { return (q = question()) && q->allow && q->deny; }));
    // The question names only the target's host, not its full address.
    EXPECT_EQ(q->text, L"此页面想要前往 signin.example");
    EXPECT_EQ(current(), kServicePage);
    DWORD_PTR result = 0;
    // A timed send, so a hung program fails the wait after ten seconds instead of blocking the
    // test.
    SendMessageTimeoutW(allow ? q->allow : q->deny, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000,
                        &result);
    EXPECT_TRUE(wait_until([] { return !question(); }));
    if (allow) {
      // On allowing, the program itself starts the move after the original navigation was
      // cancelled; current() reaching the target shows that.
      EXPECT_TRUE(wait_until([&] { return current() == target; }));
    } else {
      // On refusing, nothing should load; half a second of pumping gives a late navigation the
      // time to show up.
      pump_for(500);
      EXPECT_EQ(current(), kServicePage);
    }
  }
}

TEST_F(NavigationTest, APopupMayMoveItsOpenerOnlyToTheService) {
  ASSERT_EQ(cancelled({{"url", kServicePage}, {"user", false}}, 1), false);
  ASSERT_TRUE(bring_to_front(main_window()));
  user_input();
  // A sign-in window of another origin, opened from a click.
  ASSERT_TRUE(program_.send({{"op", "new_window"},
                             {"id", 2},
                             {"uri", "https://popup.example/signin"},
                             {"user", true},
                             {"width", 480},
                             {"height", 640}}));
  // The popup exists only once the program has put a new view into the request.
  ASSERT_TRUE(program_.wait_for(
      "new_window_put", [](const json& e) { return e["uri"] == "https://popup.example/signin"; }));
  // Its opener.location set to its own site, with and without naming itself.
  EXPECT_EQ(cancelled({{"url", "https://popup.example/phish"},
                       {"user", false},
                       {"headers", {{"Referer", "https://popup.example/signin"}}}},
                      3),
            true);
  // Unnamed, with another window open: also cancelled.
  EXPECT_EQ(cancelled({{"url", "https://popup.example/phish"}, {"user", false}}, 4), true);
  EXPECT_EQ(cancelled({{"url", kForged}, {"user", false}}, 5), true);
  // None of the refused addresses ever committed a document in any view.
  for (auto& e : program_.events("content_loading"))
    EXPECT_TRUE(e["url"] != "https://popup.example/phish" && e["url"] != kForged) << e.dump();
  // To the service's page: allowed.
  EXPECT_EQ(cancelled({{"url", kService + "/signed-in"},
                       {"user", false},
                       {"headers", {{"Referer", "https://popup.example/signin"}}}},
                      6),
            false);
  EXPECT_EQ(current(), kService + "/signed-in");
}

TEST_F(NavigationTest, APopupMovesOnlyOnProofWhileItsOwnFlowsAskNothing) {
  ASSERT_EQ(cancelled({{"url", kServicePage}, {"user", false}}, 1), false);
  ASSERT_TRUE(bring_to_front(main_window()));
  user_input();
  // The service opens a partner's sign-in window on the user's click; it opens on that page.
  const std::string signin = "https://popup.example/signin";
  ASSERT_TRUE(program_.send({{"op", "new_window"},
                             {"id", 2},
                             {"uri", signin},
                             {"user", true},
                             {"width", 480},
                             {"height", 640}}));
  ASSERT_TRUE(
      program_.wait_for("new_window_put", [&](const json& e) { return e["uri"] == signin; }));
  ASSERT_TRUE(
      program_.wait_for("content_loading", [&](const json& e) { return e["url"] == signin; }));
  // The popup's view number, as the fake reports it; commands that carry it act in the popup
  // instead of main.
  const int view = program_.events("controller_created").back()["view"];
  HWND popup = nullptr;
  // The popup's top-level window, found by its class, so the question strip can be looked for
  // inside it.
  ASSERT_TRUE(wait_until(
      [&] { return (popup = FindWindowW(shell::win::kPopupWindowClass, nullptr)) != nullptr; }));
  // A widget in it.
  ASSERT_TRUE(
      program_.send({{"op", "frame_navigate"}, {"url", kWidget}, {"id", 3}, {"view", view}}));
  ASSERT_TRUE(program_.wait_for("frame_navigated", 3));
  // Every command through this helper targets the popup's view and has no gesture unless it says
  // otherwise.
  auto in_popup = [&](json navigation, int id) {
    navigation["view"] = view;
    if (!navigation.contains("user")) navigation["user"] = false;
    return cancelled(navigation, id);
  };

  // The widget, never clicked, sends the window to its phishing page without naming itself
  // (a blob: document sends no Referer): the user is asked in the popup's own strip.
  EXPECT_EQ(in_popup({{"url", "https://phish.example/login"}}, 10), true);
  std::optional<Question> q;
  ASSERT_TRUE(wait_until([&] { return (q = question(popup)) && q->allow && q->deny; }));
  EXPECT_EQ(q->text, L"此页面想要前往 phish.example");
  // The question must appear in the popup whose document would move, not in main.
  EXPECT_FALSE(question(main_window())) << "asked in the wrong window";
  DWORD_PTR result = 0;
  SendMessageTimeoutW(q->deny, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &result);
  EXPECT_TRUE(wait_until([&] { return !question(popup); }));
  // 拒绝 holds for the page load: the next try is refused without a question.
  EXPECT_EQ(in_popup({{"url", "https://phish.example/again"}}, 11), true);
  pump_for(300);
  EXPECT_FALSE(question(popup));
  // The widget naming itself; a step back in the history to a page nobody can vouch for.
  EXPECT_EQ(
      in_popup({{"url", "https://widget.example/x"}, {"headers", {{"Referer", kWidget}}}}, 12),
      true);
  // A history step carries the headers of the entry's first visit, which cannot vouch for who asks
  // now, so even the sign-in page's Referer does not let it through.
  EXPECT_EQ(in_popup({{"url", "https://phish.example/shown-before"},
                      {"kind", "back_or_forward"},
                      {"headers", {{"Referer", signin}}}},
                     13),
            true);

  // The sign-in window's own flow: its script, its form (and the server's redirect), then the
  // service's callback; none asks.
  EXPECT_EQ(
      in_popup({{"url", "https://popup.example/step2"}, {"headers", {{"Referer", signin}}}}, 20),
      false);
  // The form's Origin names the sign-in page; the engine redirects it, and cancelled() judges the
  // redirect's start, which must also go ahead.
  EXPECT_EQ(in_popup({{"url", "https://idp.example/authorize"},
                      {"headers", {{"Origin", "https://popup.example"}}},
                      {"redirect", "https://idp.example/consent"}},
                     21),
            false);
  // To the service's callback with no sender named: allowed, as every target under the service is
  // in these rows.
  EXPECT_EQ(in_popup({{"url", kService + "/login/callback?code=9"}}, 22), false);
  EXPECT_FALSE(question(popup));
  // No phish.example document ever committed, in any view.
  for (auto& e : program_.events("content_loading"))
    EXPECT_EQ(e["url"].get<std::string>().find("phish.example"), std::string::npos) << e.dump();
  // Posted, not sent: the popup closes from the program's own message loop after the test has
  // finished its checks.
  PostMessageW(popup, WM_CLOSE, 0, 0);
}

TEST_F(NavigationTest, AFrameOfAnotherOriginGetsNoWindowAndThePageOneWithoutAGesture) {
  RecordingHandler https(L"https");
  service_page_with_frame(1);
  // ASSERTs in this lambda end only the lambda, not the test; a failure is still recorded.
  auto ask = [&](int id, const std::string& uri, bool user, std::optional<std::string> frame) {
    json command = {{"op", "new_window"}, {"id", id}, {"uri", uri}, {"user", user}};
    if (frame) command["frame"] = *frame;
    ASSERT_TRUE(program_.send(command));
    ASSERT_TRUE(program_.wait_for("new_window_decision", id));
  };
  // The frame, never clicked: blank windows to write into, its own and the service's pages.
  ask(10, "about:blank", false, kWidget);
  ask(11, "", false, kWidget);
  ask(12, "https://widget.example/file.zip", false, kWidget);
  ask(13, kService + "/desktop-login", false, kWidget);
  // A request whose frame the engine does not name is nobody's.
  ASSERT_TRUE(program_.send({{"op", "new_window"},
                             {"id", 14},
                             {"uri", kService + "/orders"},
                             {"user", true},
                             {"frame_unknown", true}}));
  ASSERT_TRUE(program_.wait_for("new_window_decision", 14));
  // Half a second of pumping before concluding that none of the requests so far, ids 10 to 14, put
  // a window or opened the browser.
  pump_for(500);
  EXPECT_TRUE(program_.events("new_window_put").empty());
  EXPECT_TRUE(https.opened().empty());
  // A click in the frame: its link goes to the default browser, once.
  ASSERT_TRUE(bring_to_front(main_window()));
  user_input();
  ask(20, "https://widget.example/help", true, kWidget);
  ask(21, "https://widget.example/more", true, kWidget);
  // The first clicked frame link goes to the default browser; the second, from the same click,
  // goes nowhere.
  EXPECT_TRUE(wait_until([&] { return !https.opened().empty(); }));
  pump_for(1000);
  EXPECT_EQ(https.opened(), std::vector<std::string>{"https://widget.example/help"});
  // A frame's clicked link is never given a new window of the program.
  EXPECT_TRUE(program_.events("new_window_put").empty());

  // The service page's own script, five times without a gesture: one window.
  for (int i = 0; i < 5; ++i)
    ask(30 + i, kService + "/export/" + std::to_string(i), false, std::nullopt);
  EXPECT_TRUE(wait_until([&] { return program_.events("new_window_put").size() == 1; }));
  // A further second of pumping confirms that the other four requests put no window late.
  pump_for(1000);
  EXPECT_EQ(program_.events("new_window_put").size(), 1u);
}

TEST_F(NavigationTest, InputGivenToAnotherWindowIsNoGestureForADownload) {
  HWND main = main_window();
  // A window of another program, which can take the foreground away from main.
  OtherWindow other;
  struct Case {
    const char* name;
    std::function<bool()> arrange;
    bool gesture;
  } cases[] = {
      {"another program's window in front", [&] { return other.take_foreground(); }, false},
      {"main hidden",
       [&] {
         // Hidden and confirmed hidden before the input is given.
         ShowWindow(main, SW_HIDE);
         return wait_until([&] { return !IsWindowVisible(main); });
       },
       false},
      {"main in front", [&] { return bring_to_front(main); }, true},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    id += 10;
    // The previous case may have left main hidden; each case starts with it shown.
    ShowWindow(main, SW_SHOW);
    // A new page load, whose one download without a gesture is spent at once.
    ASSERT_EQ(
        cancelled({{"url", kServicePage + "?load=" + std::to_string(id)}, {"user", false}}, id),
        false);
    pump_for(1100);
    auto download = [&](int n) {
      return program_.send({{"op", "download"},
                            {"id", n},
                            {"url", kService + "/export/" + std::to_string(n)},
                            {"name", "file" + std::to_string(n) + ".csv"},
                            {"content", "x"}});
    };
    ASSERT_TRUE(download(id + 1));
    // The first download of the load spends that allowance and starts without a question.
    auto first = program_.wait_for("download_decision", id + 1);
    ASSERT_TRUE(first);
    // Started without a question (every download waits under the deferral while its file is
    // made, so "deferred" says nothing of a question).
    EXPECT_EQ((*first)["cancelled"], false);
    // Arranges where the input goes before user_input gives it.
    ASSERT_TRUE(c.arrange());
    user_input();
    ASSERT_TRUE(download(id + 2));
    // With a gesture it starts at once; without one it waits for the user's answer.
    if (c.gesture) {
      auto second = program_.wait_for("download_decision", id + 2, 5000);
      ASSERT_TRUE(second);
      EXPECT_EQ((*second)["cancelled"], false);
    } else {
      // After a second and a half with no decision, the 10 ms wait only checks the log once more:
      // the download is still held for the user's answer.
      pump_for(1500);
      EXPECT_FALSE(program_.wait_for("download_decision", id + 2, 10))
          << "started without the user's answer";
    }
  }
  // The hidden case would otherwise leave main hidden for later tests.
  ShowWindow(main, SW_SHOW);
}

// Input the system reports for the session, as the user's hand makes it.
void send_mouse(DWORD flags, LONG dx = 0, LONG dy = 0) {
  // Without MOUSEEVENTF_ABSOLUTE, dx and dy move the pointer relative to where it is.
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.dwFlags = flags;
  SendInput(1, &input, sizeof(INPUT));
}
void send_key(WORD key, bool down) {
  // A key by virtual key code only; down or up by the flag.
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  SendInput(1, &input, sizeof(INPUT));
}

TEST_F(NavigationTest, AMouseMovedOrAKeyHeldOverThePageIsNoGestureForADownloadAndAClickIs) {
  HWND main = main_window();
  ASSERT_TRUE(bring_to_front(main));
  // Over the page, below where the host's strips go.
  RECT client{};
  GetClientRect(main, &client);
  // The client area's horizontal middle, 80 pixels above its bottom, e.g. (400, 520) in an 800 by
  // 600 client area, then made a screen point for the cursor.
  POINT over_page{(client.left + client.right) / 2, client.bottom - 80};
  ClientToScreen(main, &over_page);
  SetCursorPos(over_page.x, over_page.y);
  struct Case {
    const char* name;
    std::function<void()> input;  // just before the download
    bool gesture;
  } cases[] = {
      {"a mouse moved 3 pixels over the page",
       [] {
         // Two moves of 3 pixels, 50 ms apart, with no button pressed.
         send_mouse(MOUSEEVENTF_MOVE, 3, 0);
         pump_for(50);
         send_mouse(MOUSEEVENTF_MOVE, 0, 3);
       },
       false},
      {"a key held down, repeating",
       [] {
         send_key(VK_SHIFT, true);
         // The first press is allowed to age past kRecentMs; the repeats that follow carry no new
         // key-down of their own, only repeated down messages.
         pump_for(static_cast<int>(shell::win::OwnInput::kRecentMs) + 200);
         for (int i = 0; i < 3; ++i) {
           send_key(VK_SHIFT, true);  // what the keyboard's auto-repeat sends
           pump_for(30);
         }
       },
       false},
      {"a click on the page",
       [] {
         // A press and release where the cursor stands, over the page.
         send_mouse(MOUSEEVENTF_LEFTDOWN);
         send_mouse(MOUSEEVENTF_LEFTUP);
       },
       true},
  };
  // Ids 310, 320 and 330, one block per case.
  int id = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    id += 10;
    ASSERT_TRUE(bring_to_front(main));
    // A new page load, whose one download without a gesture is spent at once.
    ASSERT_EQ(
        cancelled({{"url", kServicePage + "?load=" + std::to_string(id)}, {"user", false}}, id),
        false);
    auto download = [&](int n) {
      return program_.send({{"op", "download"},
                            {"id", n},
                            {"url", kService + "/export/" + std::to_string(n)},
                            {"name", "file" + std::to_string(n) + ".csv"},
                            {"content", "x"}});
    };
    ASSERT_TRUE(download(id + 1));
    ASSERT_TRUE(program_.wait_for("download_decision", id + 1));
    // The first download's input, and any earlier, is now older than kRecentMs, so only c.input
    // can count as recent.
    pump_for(static_cast<int>(shell::win::OwnInput::kRecentMs) +
             100);  // far from any earlier press
    c.input();
    pump_for(50);
    ASSERT_TRUE(download(id + 2));
    if (c.gesture) {
      auto second = program_.wait_for("download_decision", id + 2, 5000);
      ASSERT_TRUE(second);
      EXPECT_EQ((*second)["cancelled"], false);
    } else {
      pump_for(1500);
      EXPECT_FALSE(program_.wait_for("download_decision", id + 2, 10))
          << "started without the user's answer";
    }
    // Releases Shift after every case; in the cases that never pressed it this is a key-up with no
    // key down.
    send_key(VK_SHIFT, false);
  }
}

TEST_F(NavigationTest, TheErrorPageGetsNoBridge) {
  // A bridge request for the program's version; an answer shows up as a post_message event.
  const std::string message = R"({"id":7,"cmd":"app_version","args":{}})";
  struct Case {
    std::string source;
    bool answered;
  } cases[] = {
      {"qv://localhost/index.html", true},
      {"qv://localhost/error.html#kind=offline&url=https%3A%2F%2F127.0.0.1%3A8443%2F", false},
      {"qv://localhost/error.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // Counting events before each send tells this message's answer apart from earlier ones.
    const size_t before = program_.events("post_message").size();
    ASSERT_TRUE(program_.send({{"op", "message"}, {"source", c.source}, {"json", message}}));
    // The fake must have delivered the message from that source before the program's answer is
    // looked for.
    ASSERT_TRUE(program_.wait_for("message_delivered",
                                  [&](const json& e) { return e["source"] == c.source; }));
    // Half a second for an answer to arrive; the index page gets one, the error page with or
    // without a fragment gets none.
    pump_for(500);
    EXPECT_EQ(program_.events("post_message").size() > before, c.answered);
  }
  // Nor does the page script the program puts into every document set anything up there.
  auto added = program_.events("script_added");
  ASSERT_FALSE(added.empty());
  // rfind with position 0 tests only whether the script starts with the guard that returns at once
  // on the error page.
  EXPECT_EQ(added[0]["script"].get<std::string>().rfind(
                "(function () {\nif (location.protocol === \"qv:\" && location.pathname === "
                "\"/error.html\") return;",
                0),
            0u);
}

TEST_F(NavigationTest, AnErrorPageTheHostDidNotOpenIsUndone) {
  // A certificate failure: its error page stays until the user acts.
  ASSERT_TRUE(program_.send({{"op", "navigate"},
                             {"url", kServicePage},
                             {"user", false},
                             {"error", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID},
                             {"id", 1}}));
  // The program's error page committing successfully marks the genuine error page.
  auto shown = program_.wait_for("navigation_completed", [](const json& e) {
    return e["success"] == true && recovery::is_error_page_url(e.value("url", ""));
  });
  ASSERT_TRUE(shown);
  // The exact address, fragment included, that the program itself opened.
  const std::string genuine = (*shown)["url"];
  // Another window writes the error page's fragment: as a navigation the engine reports, and as
  // one it reports only once the address has changed.
  for (bool starting : {true, false}) {
    SCOPED_TRACE(starting ? "reported before" : "reported after");
    const int id = starting ? 2 : 3;
    ASSERT_TRUE(program_.send(
        {{"op", "same_document"}, {"url", kForged}, {"starting", starting}, {"id", id}}));
    if (starting) {
      // Reported before the change, the move is cancelled at its start and the address never
      // changes.
      auto start = program_.wait_for("navigation_starting", id);
      ASSERT_TRUE(start);
      EXPECT_EQ((*start)["cancelled"], true);
      continue;
    }
    auto changed = program_.wait_for("source_changed", id);
    ASSERT_TRUE(changed);
    // Reported only after, the program must reload the genuine error page; its completion must
    // come after the source change, not be an earlier one.
    EXPECT_TRUE(program_.wait_for("navigation_completed", [&](const json& e) {
      return e["url"] == genuine && e["ms"] > (*changed)["ms"];
    })) << "the forged fragment stayed";
  }
}

TEST_F(NavigationTest, RecoveryLoadsOnlyWebAddresses) {
  // (file: addresses never load in the view at all: see the drop tests.)
  for (const std::string address : {"ftp://127.0.0.1/file.txt", "gopher://127.0.0.1/secret.txt"}) {
    SCOPED_TRACE(address);
    // The page's own link (it names itself), which fails.
    ASSERT_TRUE(program_.send({{"op", "navigate"},
                               {"url", address},
                               {"user", false},
                               {"headers", {{"Referer", current()}}},
                               {"error", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
                               {"id", 1}}));
    // The error page's fragment carries the failed address, form-encoded after "&url=", which ties
    // it to this address.
    auto shown = program_.wait_for("navigation_completed", [&](const json& e) {
      const std::string url = e.value("url", "");
      return e["success"] == true && recovery::is_error_page_url(url) &&
             url.find("&url=" + recovery::form_encode(address)) != std::string::npos;
    });
    ASSERT_TRUE(shown) << "no error page";
    // F5, and the timer's attempts.
    ASSERT_TRUE(program_.send({{"op", "accelerator"}, {"key", VK_F5}, {"kind", 0}}));
    // Three seconds for the key and any timed retries to act.
    pump_for(3000);
    // Recovery never asks the view to load a non-web address; every navigate event is checked,
    // including those of the first round.
    for (auto& e : program_.events("navigate")) EXPECT_NE(e["url"], address);
  }
}

}  // namespace
}  // namespace qv::wintest
