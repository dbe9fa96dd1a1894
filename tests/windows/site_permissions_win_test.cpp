// Pages' permission requests in the Windows program, under Wine, against the fake WebView2 engine
// (fake_webview2/): the host's prompt is a strip of native windows above the view, answered by
// pressing its buttons; the notification answers outlive the program in its data folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "core/site_permissions.h"
#include "fake_program.h"
#include "fake_webview2/protocol.h"
#include "program_fixture.h"
#include "shell/win/permission_prompt_win.h"
#include "shell/win/webview2.h"
#include "shell/win/win_parts.h"
#include "win_test_util.h"

namespace qv::wintest {
namespace {

using json = nlohmann::json;

const std::string kServicePage = "https://127.0.0.1:8443/account";
constexpr int kNotifications = COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS;
constexpr int kLocation = COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION;

std::wstring decisions_file() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  return std::wstring(local ? local : L"") + L"\\com.pinecourt.quorvale\\site-permissions.json";
}

std::string read_all(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::wstring text_of(HWND w) {
  wchar_t text[512] = {};
  GetWindowTextW(w, text, 512);
  return text;
}

// The prompt strip on the main window, with its question and its two buttons.
struct Prompt {
  HWND strip = nullptr;
  std::wstring question;
  HWND allow = nullptr;
  HWND deny = nullptr;
};

std::optional<Prompt> find_prompt() {
  HWND main = main_window();
  HWND strip =
      main ? FindWindowExW(main, nullptr, shell::win::kPermissionPromptClass, nullptr) : nullptr;
  if (!strip) return std::nullopt;
  Prompt prompt;
  prompt.strip = strip;
  EnumChildWindows(
      strip,
      [](HWND child, LPARAM data) -> BOOL {
        auto* p = reinterpret_cast<Prompt*>(data);
        wchar_t cls[64] = {};
        GetClassNameW(child, cls, 64);
        std::wstring text = text_of(child);
        if (_wcsicmp(cls, L"Static") == 0) p->question = text;
        if (_wcsicmp(cls, L"Button") == 0 && text == L"允许") p->allow = child;
        if (_wcsicmp(cls, L"Button") == 0 && text == L"拒绝") p->deny = child;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&prompt));
  return prompt;
}

class SitePermissionsTest : public ProgramDesktopTest {
 protected:
  void SetUp() override {
    ProgramDesktopTest::SetUp();
    DeleteFileW(decisions_file().c_str());
  }
  void TearDown() override {
    DeleteFileW(decisions_file().c_str());
    ProgramDesktopTest::TearDown();
  }
};

void press(HWND button) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &result);
}

TEST_F(SitePermissionsTest,
       WithAFrameOfAnotherOriginInThePageThePromptSaysSoAndItsAllowHoldsForThatLoad) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  const std::string widget = "https://widget.example/map";
  auto answered_at_once = [&](int id, const std::string& uri, const char* state) {
    ASSERT_TRUE(program.ask(id, uri, kLocation));
    auto decision = program.wait_for("permission_decision", id);
    ASSERT_TRUE(decision);
    EXPECT_EQ((*decision)["state"], state) << decision->dump();
    EXPECT_FALSE(find_prompt());
  };
  auto asked = [&](int id, const std::string& uri, const std::wstring& question, bool allow) {
    ASSERT_TRUE(program.ask(id, uri, kLocation));
    std::optional<Prompt> prompt;
    ASSERT_TRUE(wait_until([&] { return (prompt = find_prompt()) && prompt->allow; }));
    EXPECT_EQ(prompt->question, question);
    press(allow ? prompt->allow : prompt->deny);
    auto decision = program.wait_for("permission_decision", id);
    ASSERT_TRUE(decision);
    EXPECT_EQ((*decision)["state"], allow ? "allow" : "deny");
    EXPECT_TRUE(wait_until([] { return !find_prompt(); }));
  };
  auto load = [&](int id, bool with_widget) {
    ASSERT_TRUE(program.navigate(kServicePage, id));
    if (!with_widget) return;
    ASSERT_TRUE(program.send({{"op", "frame_navigate"}, {"url", widget}, {"id", id + 1}}));
    ASSERT_TRUE(program.wait_for("frame_navigated", id + 1));
  };
  const std::wstring framed = L"此页面或其中嵌入的其他网站想要获取你的位置。";
  // The service page alone: its question names it, and 允许 holds for the run.
  load(10, false);
  asked(12, kServicePage, L"网站 127.0.0.1:8443 想要获取你的位置。", true);
  // With a widget in it, the engine may name the page for the widget's request: the remembered
  // 允许 does not answer, the question says who may be asking, and its answer holds for this
  // load, whichever origin the engine names.
  load(20, true);
  asked(22, kServicePage, framed, true);
  answered_at_once(23, kServicePage, "allow");
  asked(24, widget, framed, true);
  // The next load with the widget asks again; 拒绝 holds for it.
  load(30, true);
  asked(32, kServicePage, framed, false);
  answered_at_once(33, kServicePage, "deny");
  // Without a frame of another origin, the run's answer stands.
  load(40, false);
  answered_at_once(42, kServicePage, "allow");
}

TEST_F(SitePermissionsTest, TheUsersAnswerInTheHostsPromptIsGivenAndRememberedAcrossRestarts) {
  struct Case {
    const char* name;
    bool allow;
    const char* state;
  } cases[] = {{"允许", true, "allow"}, {"拒绝", false, "deny"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(decisions_file().c_str());
    {
      Program program;
      ASSERT_TRUE(program.wait_ready());
      HWND main = main_window();
      ASSERT_TRUE(main);
      ASSERT_TRUE(program.ask(1, kServicePage, kNotifications));

      // The question in the host's own windows, above the view, which moves down for it.
      std::optional<Prompt> prompt;
      ASSERT_TRUE(wait_until([&] {
        prompt = find_prompt();
        return prompt && prompt->allow && prompt->deny && IsWindowVisible(prompt->strip);
      }));
      EXPECT_NE(prompt->question.find(L"127.0.0.1:8443"), std::wstring::npos)
          << win::narrow(prompt->question);
      EXPECT_TRUE(IsWindowVisible(prompt->strip));
      RECT strip;
      GetWindowRect(prompt->strip, &strip);
      const int strip_height = strip.bottom - strip.top;
      EXPECT_GT(strip_height, 0);
      EXPECT_TRUE(wait_until([&] { return program.last("bounds")["top"] == strip_height; }))
          << program.last("bounds");
      // Unanswered, the page waits.
      pump_for(300);
      EXPECT_TRUE(program.events("permission_decision").empty());

      press(c.allow ? prompt->allow : prompt->deny);
      auto decision = program.wait_for("permission_decision", 1);
      ASSERT_TRUE(decision);
      EXPECT_EQ((*decision)["state"], c.state) << decision->dump();
      EXPECT_EQ((*decision)["completed"], true) << decision->dump();
      // The strip is gone and the view has its room back.
      EXPECT_TRUE(wait_until([] { return !find_prompt(); }));
      EXPECT_TRUE(wait_until([&] { return program.last("bounds")["top"] == 0; }))
          << program.last("bounds");
      EXPECT_TRUE(program.events("permission_saved_in_profile").empty())
          << "the engine's profile keeps it, out of the tray's reset";
      json saved = json::parse(read_all(decisions_file()), nullptr, false);
      EXPECT_NE(saved.dump().find("https://127.0.0.1:8443"), std::string::npos)
          << read_all(decisions_file());
    }
    ASSERT_TRUE(wait_until([] { return main_window() == nullptr; }));
    {
      // After a restart: the same answer at once, without a prompt.
      Program program;
      ASSERT_TRUE(program.wait_ready());
      ASSERT_TRUE(program.ask(2, kServicePage, kNotifications));
      auto decision = program.wait_for("permission_decision", 2);
      ASSERT_TRUE(decision);
      EXPECT_EQ((*decision)["state"], c.state) << decision->dump();
      EXPECT_FALSE(find_prompt());
      EXPECT_TRUE(program.events("permission_state_put").size() == 1u);
    }
    ASSERT_TRUE(wait_until([] { return main_window() == nullptr; }));
  }
}

// Every kind gets the program's answer, none the engine's own prompt, and none is kept in the
// engine's profile, where the tray's reset would not reach it. Several quick downloads go on to
// the program's own download rules; the rest was given to nobody.
TEST_F(SitePermissionsTest,
       OtherOriginsAreRefusedWithoutAPromptAndEveryKindIsAnsweredByTheProgram) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(program.ask(1, "https://example.com/page", kNotifications));
  auto decision = program.wait_for("permission_decision", 1);
  ASSERT_TRUE(decision);
  EXPECT_EQ((*decision)["state"], "deny") << decision->dump();
  EXPECT_FALSE(find_prompt());
  struct Case {
    int kind;
    const char* state;
  } cases[] = {
      {COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS, "allow"},
      {COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, "deny"},
      {COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS, "deny"},
      {COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE, "deny"},
      {COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS, "deny"},
      {COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES, "deny"},
      {COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT, "deny"},
      {COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION, "deny"},
      {COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT + 7, "deny"},  // a later runtime's kind
  };
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ++id;
    ASSERT_TRUE(program.ask(id, kServicePage, c.kind));
    decision = program.wait_for("permission_decision", id);
    ASSERT_TRUE(decision);
    EXPECT_EQ((*decision)["state"], c.state) << decision->dump();
    EXPECT_EQ((*decision)["saves_in_profile"], false) << decision->dump();
    EXPECT_FALSE(find_prompt());
  }
  EXPECT_TRUE(program.events("engine_permission_prompt").empty())
      << program.events("engine_permission_prompt")[0].dump();
  EXPECT_TRUE(program.events("permission_saved_in_profile").empty())
      << program.events("permission_saved_in_profile")[0].dump();
  // Nothing was written for an origin nobody was asked about.
  EXPECT_EQ(GetFileAttributesW(decisions_file().c_str()), INVALID_FILE_ATTRIBUTES);
}

// The page posts a message to the host; the engine runs it only while the page's script runs.
bool page_posts(const Program& program, int id) {
  return program.send({{"op", "message"},
                       {"source", kServicePage},
                       {"json", R"({"id":1,"cmd":"ping"})"},
                       {"id", id}});
}

void reveal_from_tray() {
  HWND tray = tray_window();
  ASSERT_TRUE(tray);
  PostMessageW(tray, shell::win::kTrayCallback, shell::win::kTrayIconId, WM_LBUTTONDBLCLK);
}

// The engine holds a page's script while its question is deferred: a page in the tray is never
// held by one. A question asked while hidden is refused for now and put to the user once the
// window is shown; the answer counts from the page's next request.
TEST_F(SitePermissionsTest, AHiddenWindowsPageGoesOnRefusedAndTheQuestionWaitsForTheUser) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  HWND main = main_window();
  ASSERT_TRUE(main);
  // Closing hides it to the tray.
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }));
  ASSERT_TRUE(program.ask(1, kServicePage, kNotifications, false));
  auto decision = program.wait_for("permission_decision", 1, 5000);
  ASSERT_TRUE(decision) << "the page is held while the window is in the tray";
  EXPECT_EQ((*decision)["state"], "deny") << decision->dump();
  EXPECT_EQ((*decision)["deferred"], false) << decision->dump();
  ASSERT_TRUE(page_posts(program, 2));
  EXPECT_TRUE(program.wait_for("message_delivered", 2, 5000));
  EXPECT_TRUE(program.events("page_script_blocked").empty());
  EXPECT_FALSE(find_prompt());
  // Nobody answered: nothing is remembered yet.
  EXPECT_EQ(GetFileAttributesW(decisions_file().c_str()), INVALID_FILE_ATTRIBUTES);

  // The tray icon's double click reveals it, and then the user is asked.
  reveal_from_tray();
  std::optional<Prompt> prompt;
  ASSERT_TRUE(wait_until([&] {
    prompt = find_prompt();
    return prompt && prompt->allow;
  }));
  EXPECT_TRUE(IsWindowVisible(main));
  press(prompt->allow);
  EXPECT_TRUE(wait_until([] { return !find_prompt(); }));
  // The page's next request has the answer at once.
  ASSERT_TRUE(program.ask(3, kServicePage, kNotifications, false));
  decision = program.wait_for("permission_decision", 3);
  ASSERT_TRUE(decision);
  EXPECT_EQ((*decision)["state"], "allow") << decision->dump();
  EXPECT_FALSE(find_prompt());
}

TEST_F(SitePermissionsTest, AnOpenQuestionStopsHoldingThePageWhenTheWindowGoesToTheTray) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  HWND main = main_window();
  ASSERT_TRUE(main);
  ASSERT_TRUE(program.ask(1, kServicePage, kLocation));
  ASSERT_TRUE(wait_until([] { return find_prompt().has_value(); }));
  // Asked, visible: the page waits for the user's answer, its script held meanwhile.
  ASSERT_TRUE(page_posts(program, 2));
  ASSERT_TRUE(program.wait_for("page_script_blocked", 2, 5000));
  pump_for(300);
  EXPECT_TRUE(program.events("permission_decision").empty());

  // To the tray: refused for now, and the page runs on.
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }));
  auto decision = program.wait_for("permission_decision", 1, 5000);
  ASSERT_TRUE(decision) << "the page stays held while the window is in the tray";
  EXPECT_EQ((*decision)["state"], "deny") << decision->dump();
  EXPECT_EQ((*decision)["completed"], true) << decision->dump();
  EXPECT_TRUE(program.wait_for("message_delivered", 2, 5000));

  // The question is still there when the window comes back; the answer counts from the next
  // request, without asking again.
  reveal_from_tray();
  ASSERT_TRUE(wait_until([&] { return IsWindowVisible(main) != FALSE; }));
  std::optional<Prompt> prompt = find_prompt();
  ASSERT_TRUE(prompt && prompt->allow);
  EXPECT_TRUE(IsWindowVisible(prompt->strip));
  press(prompt->allow);
  EXPECT_TRUE(wait_until([] { return !find_prompt(); }));
  ASSERT_TRUE(program.ask(3, kServicePage, kLocation));
  decision = program.wait_for("permission_decision", 3);
  ASSERT_TRUE(decision);
  EXPECT_EQ((*decision)["state"], "allow") << decision->dump();
  EXPECT_EQ(program.events("permission_decision").size(), 2u);
}

TEST_F(SitePermissionsTest, AnOpenQuestionEndsRefusedWhenThePageLeaves) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(program.ask(1, kServicePage, kLocation));
  ASSERT_TRUE(wait_until([] { return find_prompt().has_value(); }));
  ASSERT_TRUE(program.send({{"op", "navigate"}, {"url", kServicePage}, {"user", true}, {"id", 2}}));
  auto decision = program.wait_for("permission_decision", 1);
  ASSERT_TRUE(decision);
  EXPECT_EQ((*decision)["state"], "deny") << decision->dump();
  EXPECT_TRUE(wait_until([] { return !find_prompt(); }));
  EXPECT_TRUE(wait_until([&] { return program.last("bounds")["top"] == 0; }))
      << program.last("bounds");
}

// ---- Pages' notifications: balloons of the tray icon ----------------------------------------

const std::string kService = "https://127.0.0.1:8443";

// The test variant of the program, whose calls to the notification area are recorded (and whose
// balloons end only as the test says); `refuse_tray` keeps its icon out of the notification area.
class BalloonProgram {
 public:
  explicit BalloonProgram(bool refuse_tray = false)
      : records_(fresh_temp_file(L"qv-tray-")), refusal_(fresh_temp_file(L"qv-refuse-tray-")) {
    if (refuse_tray)
      CloseHandle(CreateFileW(refusal_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    program_.emplace(windows_path(QV_TEST_PROGRAM),
                     Program::Environment{{L"QV_TEST_TRAY_LOG", records_},
                                          {L"QV_TEST_REFUSE_TRAY_WHILE", refusal_}});
  }
  ~BalloonProgram() {
    program_.reset();
    DeleteFileW(records_.c_str());
    DeleteFileW(refusal_.c_str());
  }
  Program& program() { return *program_; }

  // Balloons the program put up (a withdrawal is a balloon with an empty text).
  std::vector<json> balloons() const {
    std::vector<json> out;
    for (auto& e : json_lines(records_))
      if (e["event"] == "tray_modify" && (e.value("flags", 0u) & NIF_INFO)) out.push_back(e);
    return out;
  }
  bool notify(int id, const std::string& origin, const std::string& title,
              const std::string& body) {
    return program_->send({{"op", "notify"},
                           {"origin", origin},
                           {"title", title},
                           {"body", body},
                           {"tag", "t" + std::to_string(id)},
                           {"id", id}});
  }
  // The images the tray icon showed, in order: its first, then each change.
  std::vector<uintptr_t> icons() const {
    std::vector<uintptr_t> out;
    for (auto& e : json_lines(records_))
      if (e.contains("icon")) out.push_back(e["icon"].get<uintptr_t>());
    return out;
  }
  std::vector<json> records(const char* event) const {
    std::vector<json> out;
    for (auto& e : json_lines(records_))
      if (e["event"] == event) out.push_back(e);
    return out;
  }
  // What the program reported of the notification, in order; one the engine refused (out of
  // the documented order) reads "refused <report>".
  std::vector<std::string> reports(int id) const {
    std::vector<std::string> out;
    for (auto& e : program_->events("notification_report"))
      if (e["id"] == id)
        out.push_back((e.value("ok", false) ? "" : "refused ") + e["report"].get<std::string>());
    return out;
  }
  // The page's onclose ran.
  bool page_heard_close(int id) const {
    return program_->wait_for("notification_onclose", id, 5000).has_value();
  }
  // The notification area tells the icon's window what became of its balloon.
  static void balloon_event(UINT event) {
    HWND tray = tray_window();
    PostMessageW(tray, shell::win::kTrayCallback, shell::win::kTrayIconId, event);
  }

 private:
  std::wstring records_, refusal_;
  std::optional<Program> program_;
};

using Reports = std::vector<std::string>;

void remember_notifications(PermissionAnswer answer) {
  std::ofstream out(decisions_file().c_str(), std::ios::binary);
  out << encode_notification_decisions({{kService, answer}});
}

TEST_F(SitePermissionsTest, AGrantedPagesNotificationIsABalloonWhoseClickRevealsTheWindow) {
  remember_notifications(PermissionAnswer::kAllow);
  BalloonProgram p;
  Program& program = p.program();
  ASSERT_TRUE(program.wait_ready());
  HWND main = main_window();
  ASSERT_TRUE(main);
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }));

  ASSERT_TRUE(p.notify(1, kService, "新订单", "订单 42 已到达"));
  auto received = program.wait_for("notification_received", 1);
  ASSERT_TRUE(received);
  // The host shows it, not the engine's own.
  EXPECT_EQ((*received)["handled"], true) << received->dump();
  ASSERT_TRUE(wait_until([&] { return p.balloons().size() == 1; })) << p.balloons().size();
  json balloon = p.balloons()[0];
  EXPECT_EQ(balloon["info_title"], "新订单");
  EXPECT_EQ(balloon["info"], "订单 42 已到达");
  // The program's own icon's image.
  EXPECT_EQ(balloon.value("info_flags", 0u) & 0x0F, unsigned(NIIF_USER)) << balloon.dump();
  EXPECT_EQ(balloon["id"], shell::win::kTrayIconId);
  EXPECT_TRUE(wait_until([&] { return p.reports(1) == Reports{"shown"}; }));

  BalloonProgram::balloon_event(NIN_BALLOONUSERCLICK);
  EXPECT_TRUE(wait_until([&] { return IsWindowVisible(main) != FALSE; }));
  EXPECT_TRUE(program.wait_for("notification_onclick", 1));
  EXPECT_EQ(p.reports(1), (Reports{"shown", "clicked"}));
  // A click on nothing (the balloon is over) tells nobody.
  BalloonProgram::balloon_event(NIN_BALLOONUSERCLICK);
  pump_for(300);
  EXPECT_EQ(p.reports(1), (Reports{"shown", "clicked"}));
  EXPECT_EQ(p.balloons().size(), 1u);
}

TEST_F(SitePermissionsTest, ANewerBalloonClosesTheOneItReplacesAndAnEndedBalloonClosesItsOwn) {
  remember_notifications(PermissionAnswer::kAllow);
  BalloonProgram p;
  Program& program = p.program();
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(p.notify(1, kService, "第一条", "一"));
  ASSERT_TRUE(wait_until([&] { return p.reports(1) == Reports{"shown"}; }));
  // Untitled, it speaks with the program's name.
  ASSERT_TRUE(p.notify(2, kService, "", "二"));
  ASSERT_TRUE(wait_until([&] { return p.reports(2) == Reports{"shown"}; }));
  EXPECT_TRUE(wait_until([&] { return p.reports(1) == Reports{"shown", "closed"}; }));
  EXPECT_TRUE(p.page_heard_close(1));
  ASSERT_EQ(p.balloons().size(), 2u);
  EXPECT_EQ(p.balloons()[1]["info_title"], "栖禾小筑");

  struct Case {
    const char* name;
    UINT event;
  } cases[] = {{"timed out", NIN_BALLOONTIMEOUT}, {"hidden", NIN_BALLOONHIDE}};
  int id = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (id > 2) {
      ASSERT_TRUE(p.notify(id, kService, "又一条", c.name));
      ASSERT_TRUE(wait_until([&] { return p.reports(id) == Reports{"shown"}; }));
    }
    BalloonProgram::balloon_event(c.event);
    EXPECT_TRUE(wait_until([&] { return p.reports(id) == Reports{"shown", "closed"}; }));
    ++id;
  }
  // Nothing was clicked: the window stays as it was, and no page heard of a click.
  EXPECT_TRUE(program.events("notification_onclick").empty());
}

TEST_F(SitePermissionsTest, OnlyTheGrantedServiceOriginsNotificationsReachTheDesktop) {
  struct Case {
    const char* name;
    std::optional<PermissionAnswer> remembered;
    std::string origin;
  } cases[] = {
      {"never asked", std::nullopt, kService},
      {"refused", PermissionAnswer::kDeny, kService},
      {"another origin", PermissionAnswer::kAllow, "https://example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(decisions_file().c_str());
    if (c.remembered) remember_notifications(*c.remembered);
    {
      BalloonProgram p;
      ASSERT_TRUE(p.program().wait_ready());
      ASSERT_TRUE(p.notify(1, c.origin, "不该出现", "正文"));
      auto received = p.program().wait_for("notification_received", 1);
      ASSERT_TRUE(received);
      // Closed at once, never on the desktop; and not the engine's own either. The engine takes
      // a close only after "shown", so that the page's onclose runs.
      EXPECT_EQ((*received)["handled"], true) << received->dump();
      EXPECT_TRUE(wait_until([&] {
        return p.reports(1) == Reports{"shown", "closed"};
      })) << testing::PrintToString(p.reports(1));
      EXPECT_TRUE(p.page_heard_close(1));
      EXPECT_TRUE(p.balloons().empty());
    }
    ASSERT_TRUE(wait_until([] { return main_window() == nullptr; }));
  }
}

TEST_F(SitePermissionsTest, APageClosingItsNotificationTakesItsBalloonAway) {
  remember_notifications(PermissionAnswer::kAllow);
  BalloonProgram p;
  Program& program = p.program();
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(p.notify(1, kService, "稍后撤回", "正文"));
  ASSERT_TRUE(wait_until([&] { return p.reports(1) == Reports{"shown"}; }));
  ASSERT_TRUE(program.send({{"op", "close_notification"}, {"id", 1}}));
  // Taken down with an empty text.
  ASSERT_TRUE(wait_until([&] { return p.balloons().size() == 2; }));
  EXPECT_EQ(p.balloons()[1]["info"], "");
  // The page closed it itself: it is not told again, not even by the balloon's late end.
  BalloonProgram::balloon_event(NIN_BALLOONUSERCLICK);
  BalloonProgram::balloon_event(NIN_BALLOONTIMEOUT);
  pump_for(500);
  EXPECT_EQ(p.reports(1), Reports{"shown"});
  EXPECT_TRUE(program.events("notification_onclick").empty());
}

TEST_F(SitePermissionsTest, WithoutATrayIconThePageIsRefusedAndItsNotificationsClosed) {
  {
    // Nothing could be shown: a question that would be asked is refused without a prompt.
    BalloonProgram p(/*refuse_tray=*/true);
    Program& program = p.program();
    ASSERT_TRUE(program.wait_ready());
    ASSERT_TRUE(program.ask(1, kServicePage, kNotifications));
    auto decision = program.wait_for("permission_decision", 1);
    ASSERT_TRUE(decision);
    EXPECT_EQ((*decision)["state"], "deny") << decision->dump();
    EXPECT_FALSE(find_prompt());
    // Nobody answered: nothing is remembered, the next run asks again.
    EXPECT_EQ(GetFileAttributesW(decisions_file().c_str()), INVALID_FILE_ATTRIBUTES);
  }
  ASSERT_TRUE(wait_until([] { return main_window() == nullptr; }));
  {
    // Granted before, but the icon is not there now: each notification is closed at once.
    remember_notifications(PermissionAnswer::kAllow);
    BalloonProgram p(/*refuse_tray=*/true);
    Program& program = p.program();
    ASSERT_TRUE(program.wait_ready());
    ASSERT_TRUE(p.notify(1, kService, "无处显示", "正文"));
    EXPECT_TRUE(wait_until([&] {
      return p.reports(1) == Reports{"shown", "closed"};
    })) << testing::PrintToString(p.reports(1));
    EXPECT_TRUE(p.page_heard_close(1));
    EXPECT_TRUE(p.balloons().empty());
    // And the program keeps answering.
    ASSERT_TRUE(program.ask(2, "https://example.com/", kNotifications));
    EXPECT_TRUE(program.wait_for("permission_decision", 2));
  }
}

// The service's pages (and local pages) may sound without a gesture; every other origin that
// asks, a frame's included (it asks with its own), keeps the engine's default.
TEST_F(SitePermissionsTest, AutoplayIsAllowedForTheServicesPagesOnly) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  struct Case {
    const char* uri;
    const char* state;
  } cases[] = {
      {"https://127.0.0.1:8443/workbench", "allow"}, {"qv://localhost/error.html", "allow"},
      {"https://example.com/", "default"},           {"http://127.0.0.1:8443/workbench", "default"},
      {"https://127.0.0.1:8444/", "default"},        {"about:blank", "default"},
  };
  int id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    ASSERT_TRUE(program.ask(id, c.uri, COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY));
    auto decision = program.wait_for("permission_decision", id);
    ASSERT_TRUE(decision);
    EXPECT_EQ((*decision)["state"], c.state) << decision->dump();
    ++id;
  }
  EXPECT_FALSE(find_prompt()) << "nobody is asked";
}

// A notification shown while `main` is out of sight: the tray icon alternates with a quiet frame
// until the user brings `main` back, and a minimised `main` asks the taskbar to flash.
TEST_F(SitePermissionsTest, ANotificationOutOfSightMakesTheTrayIconBlinkUntilMainComesBack) {
  remember_notifications(PermissionAnswer::kAllow);
  BalloonProgram p;
  Program& program = p.program();
  ASSERT_TRUE(program.wait_ready());
  HWND main = main_window();
  ASSERT_TRUE(main);
  ASSERT_TRUE(wait_until([&] { return !p.icons().empty(); }));
  const uintptr_t icon = p.icons().front();

  // In front: the user sees the window, nothing blinks.
  ASSERT_TRUE(bring_to_front(main));
  ASSERT_TRUE(p.notify(1, kService, "在眼前", ""));
  ASSERT_TRUE(wait_until([&] { return p.reports(1) == Reports{"shown"}; }));
  pump_for(1200);
  EXPECT_EQ(p.icons().size(), 1u);
  EXPECT_TRUE(p.records("taskbar_flash").empty());

  struct Case {
    const char* name;
    int show;  // how `main` is put out of sight
    bool flash;
    UINT back;  // the notification's click, or the tray icon's double click
  } cases[] = {
      {"hidden in the tray, back through the notification", 0, false, NIN_BALLOONUSERCLICK},
      {"minimised, back through the tray icon", SW_MINIMIZE, true, WM_LBUTTONDBLCLK},
  };
  int id = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.show)
      ShowWindow(main, c.show);
    else
      PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_until([&] { return c.show ? IsIconic(main) : !IsWindowVisible(main); }));
    const size_t before = p.icons().size();
    ASSERT_TRUE(p.notify(id, kService, "新订单", c.name));
    ASSERT_TRUE(wait_until([&] { return p.reports(id) == Reports{"shown"}; }));
    ASSERT_TRUE(wait_until([&] { return p.icons().size() >= before + 4; }, 10000));
    auto shown = p.icons();
    for (size_t i = before; i + 1 < shown.size(); ++i)
      EXPECT_NE(shown[i], shown[i + 1]) << "each change alternates";
    EXPECT_EQ(std::set<uintptr_t>(shown.begin() + before, shown.end()).size(), 2u);
    EXPECT_TRUE(std::count(shown.begin() + before, shown.end(), icon) > 0);
    auto changes = p.records("tray_modify");
    std::vector<double> times;
    for (auto& e : changes)
      if (e.contains("icon")) times.push_back(e["ms"].get<double>());
    for (size_t i = times.size() - 3; i + 1 < times.size(); ++i)
      EXPECT_GE(times[i + 1] - times[i], 300.0) << "about twice a second, not faster";
    auto flashes = p.records("taskbar_flash");
    EXPECT_EQ(flashes.size(), c.flash ? 1u : 0u);
    if (c.flash && !flashes.empty()) {
      EXPECT_EQ(flashes[0]["hwnd"].get<uintptr_t>(), reinterpret_cast<uintptr_t>(main));
      EXPECT_EQ(flashes[0]["flags"].get<unsigned>(), unsigned(FLASHW_TRAY | FLASHW_TIMERNOFG));
    }

    if (c.back == NIN_BALLOONUSERCLICK) {
      BalloonProgram::balloon_event(c.back);
    } else {
      HWND tray = tray_window();
      PostMessageW(tray, shell::win::kTrayCallback, shell::win::kTrayIconId, c.back);
    }
    ASSERT_TRUE(wait_until([&] { return IsWindowVisible(main) && !IsIconic(main); }));
    ASSERT_TRUE(wait_until([&] { return p.icons().back() == icon; }));
    const size_t stopped = p.icons().size();
    pump_for(1200);
    EXPECT_EQ(p.icons().size(), stopped) << "no blinking once `main` is back";
    ++id;
  }
  EXPECT_EQ(p.records("taskbar_flash").size(), 1u) << "only the minimised window flashed";
}

}  // namespace
}  // namespace qv::wintest
