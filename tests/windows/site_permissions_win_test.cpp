// Pages' permission requests in the Windows program, under Wine, against the fake WebView2 engine
// (fake_webview2/): the host's prompt is a strip of native windows above the view, answered by
// pressing its buttons; the notification answers outlive the program in its data folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "fake_webview2/protocol.h"
#include "shell/win/permission_prompt_win.h"
#include "shell/win/webview2.h"
#include "shell/win/win_parts.h"
#include "win_test_util.h"

namespace qv::wintest {
namespace {

using json = nlohmann::json;

const wchar_t* kTitle = L"栖禾小筑";
const std::string kStartUrl = "https://127.0.0.1:8443/desktop-login";
const std::string kServicePage = "https://127.0.0.1:8443/account";
constexpr int kNotifications = COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS;
constexpr int kLocation = COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION;

HWND main_window() { return FindWindowW(shell::win::kWindowClass, kTitle); }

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
  Prompt prompt{strip};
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

class Program {
 public:
  Program() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    log_ = std::wstring(temp) + L"qv-permissions-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++count_) + L".txt";
    DeleteFileW(log_.c_str());
    SetEnvironmentVariableW(qv_fake::kLogVariable, log_.c_str());
    process_ = Process(windows_path(QV_FAKE_ENGINE_DIR) + L"\\quorvale-desktop.exe", L"");
    SetEnvironmentVariableW(qv_fake::kLogVariable, nullptr);
  }
  ~Program() {
    process_.kill();
    DeleteFileW(log_.c_str());
  }

  std::vector<json> events(const std::string& name) const {
    std::vector<json> out;
    std::ifstream in(log_.c_str());
    for (std::string line; std::getline(in, line);) {
      json e = json::parse(line, nullptr, false);
      if (e.is_object() && e["event"] == name) out.push_back(std::move(e));
    }
    return out;
  }
  std::optional<json> wait_for(const std::string& name, int id, int timeout_ms = 30000) const {
    std::optional<json> found;
    wait_until(
        [&] {
          for (auto& e : events(name))
            if (e["id"] == id) found = e;
          return found.has_value();
        },
        timeout_ms);
    return found;
  }
  json last(const std::string& name) const {
    auto all = events(name);
    return all.empty() ? json() : all.back();
  }
  bool send(const json& command) const {
    HWND window = FindWindowExW(HWND_MESSAGE, nullptr, qv_fake::kCommandWindowClass, nullptr);
    if (!window) return false;
    std::string text = command.dump();
    COPYDATASTRUCT data{qv_fake::kCommandTag, static_cast<DWORD>(text.size()), text.data()};
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                               SMTO_ABORTIFHUNG, 10000, &result) &&
           result;
  }
  bool wait_ready() const {
    return wait_until(
        [&] {
          for (auto& e : events("navigation_completed"))
            if (e["url"] == kStartUrl) return true;
          return false;
        },
        60000);
  }
  bool ask(int id, const std::string& uri, int kind, bool user = true) const {
    return send({{"op", "permission"}, {"uri", uri}, {"kind", kind}, {"user", user}, {"id", id}});
  }

 private:
  static inline int count_ = 0;
  std::wstring log_;
  Process process_;
};

class SitePermissionsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(main_window(), nullptr) << "a program of an earlier test is still running";
    DeleteFileW(decisions_file().c_str());
  }
  void TearDown() override { DeleteFileW(decisions_file().c_str()); }
};

void press(HWND button) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &result);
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
        return prompt && prompt->allow && prompt->deny;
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

TEST_F(SitePermissionsTest, OtherOriginsAreRefusedWithoutAPromptAndOtherKindsAreLeftAlone) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(program.ask(1, "https://example.com/page", kNotifications));
  auto decision = program.wait_for("permission_decision", 1);
  ASSERT_TRUE(decision);
  EXPECT_EQ((*decision)["state"], "deny") << decision->dump();
  EXPECT_FALSE(find_prompt());
  // A kind the host does not ask about keeps the engine's own handling.
  ASSERT_TRUE(program.ask(2, kServicePage, COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ));
  decision = program.wait_for("permission_decision", 2);
  ASSERT_TRUE(decision);
  EXPECT_EQ((*decision)["state"], "default") << decision->dump();
  EXPECT_FALSE(find_prompt());
  // Nothing was written for an origin nobody was asked about.
  EXPECT_EQ(GetFileAttributesW(decisions_file().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(SitePermissionsTest, AQuestionWithoutAGestureFromAHiddenWindowWaitsUntilItIsShown) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  HWND main = main_window();
  ASSERT_TRUE(main);
  // Closing hides it to the tray.
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }));
  ASSERT_TRUE(program.ask(1, kServicePage, kNotifications, false));
  pump_for(1000);
  EXPECT_TRUE(program.events("permission_decision").empty());
  EXPECT_FALSE(find_prompt());

  // The tray icon's double click reveals it, and then the user is asked.
  HWND tray = FindWindowW(shell::win::kTrayWindowClass, L"main-tray");
  ASSERT_TRUE(tray);
  PostMessageW(tray, shell::win::kTrayCallback, shell::win::kTrayIconId, WM_LBUTTONDBLCLK);
  std::optional<Prompt> prompt;
  ASSERT_TRUE(wait_until([&] {
    prompt = find_prompt();
    return prompt && prompt->allow;
  }));
  EXPECT_TRUE(IsWindowVisible(main));
  press(prompt->allow);
  auto decision = program.wait_for("permission_decision", 1);
  ASSERT_TRUE(decision);
  EXPECT_EQ((*decision)["state"], "allow") << decision->dump();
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

}  // namespace
}  // namespace qv::wintest
