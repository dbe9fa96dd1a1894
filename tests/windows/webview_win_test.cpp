// The Windows program's browser view, under Wine, against a fake WebView2 engine
// (fake_webview2/): the real program runs from a folder where WebView2Loader.dll is the fake,
// which logs what the program asks of the engine and raises the engine's events on command.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/assets.h"
#include "core/local_content.h"
#include "core/permissions.h"
#include "core/recovery.h"
#include "core/web_content.h"
#include "fake_program.h"
#include "fake_webview2/protocol.h"
#include "program_fixture.h"
#include "shell/win/recovery_win.h"
#include "shell/win/win_parts.h"
#include "win_test_util.h"

namespace qv::wintest {
namespace {

using json = nlohmann::json;

const std::string kLocalPage = "qv://localhost/index.html";
const std::string kServicePage = "https://127.0.0.1:8443/account";

// The program that opens its local page itself once the first page has loaded.
const wchar_t* kLocalVariant = L"quorvale-desktop-local.exe";

// The local variant's local page is the top-level document.
bool wait_local(const Program& program) {
  return program
      .wait_for(
          "navigation_completed",
          [](const json& e) { return e["url"] == kLocalPage && e["success"] == true; }, 60000)
      .has_value();
}

using WebViewTest = ProgramDesktopTest;

TEST_F(WebViewTest, EnvironmentGetsTheProfileFolderAndTheViewOpensTheConfiguredAddress) {
  Program program;
  ASSERT_TRUE(program.wait_ready());

  auto env = program.wait_for("environment");
  ASSERT_TRUE(env);
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  ASSERT_TRUE(local);
  EXPECT_EQ((*env)["user_data_folder"], win::narrow(local) + "\\com.pinecourt.quorvale");
  EXPECT_TRUE((*env)["browser_folder"].is_null()) << "the installed runtime";

  // The local origin: its scheme registered with an authority, treated as secure.
  auto schemes = (*env)["schemes"];
  auto qv =
      std::find_if(schemes.begin(), schemes.end(), [](const json& s) { return s["name"] == "qv"; });
  ASSERT_NE(qv, schemes.end()) << env->dump();
  EXPECT_EQ((*qv)["treat_as_secure"], true);
  EXPECT_EQ((*qv)["has_authority"], true);

  // Its window's view, navigated once to the configured address.
  auto controller = program.wait_for("controller_created");
  ASSERT_TRUE(controller);
  EXPECT_EQ((*controller)["parent"], reinterpret_cast<uintptr_t>(main_window()));
  auto navigations = program.events("navigate");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0]["url"], kStartUrl);
  EXPECT_TRUE(program.events("not_implemented").empty()) << program.events("not_implemented")[0];

  // The window's settings: no zoom hot keys (zoomHotkeysEnabled is false), and this build
  // (RelWithDebInfo, a release build) has no developer tools.
  std::map<std::string, json> settings;  // null: never set
  for (auto& e : program.events("setting")) settings[e["name"]] = e["value"];
  EXPECT_EQ(settings["IsZoomControlEnabled"], json(false));
  EXPECT_EQ(settings["AreDevToolsEnabled"], json(false));
}

// The failed lookup comes from the system itself: the prefix's "Local AppData" shell folder
// points, for the few seconds until the program has asked for its environment, at a drive that
// does not exist, which makes SHGetKnownFolderPath fail with "path not found" as it would for a
// redirected folder on a missing drive. Wine expands that registry value itself and reads no
// per-process setting for it, so nothing narrower than the prefix can make it fail for the real,
// unmodified program; the value is put back before anything else runs, and set right at the start
// in case an earlier run was cut off.
class ShellFolderOverride {
 public:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr const wchar_t* kDefault = L"%USERPROFILE%\\AppData\\Local";
  ShellFolderOverride() { set(L"Q:\\no-such-drive\\AppData\\Local"); }
  ~ShellFolderOverride() { restore(); }
  static void restore() { set(kDefault); }

 private:
  static void set(const std::wstring& value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"Local AppData", REG_EXPAND_SZ, value.c_str(),
                    DWORD((value.size() + 1) * sizeof(wchar_t)));
  }
};

TEST_F(WebViewTest, EnvironmentGetsNoProfileFolderWhenTheLookupFails) {
  std::optional<json> env;
  {
    ShellFolderOverride missing;
    Program program;
    env = program.wait_for("environment", nullptr, 60000);
    ShellFolderOverride::restore();
    ASSERT_TRUE(env);
    // The view goes on without it: the configured page still loads.
    EXPECT_TRUE(program.wait_ready());
  }
  EXPECT_TRUE((*env)["user_data_folder"].is_null()) << env->dump();
}

TEST_F(WebViewTest, ViewFillsTheWindowAndHidesWithIt) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  HWND main = main_window();
  ASSERT_TRUE(main);
  auto last = [&](const std::string& name) {
    auto all = program.events(name);
    return all.empty() ? json() : all.back();
  };
  auto fills_client_area = [&] {
    RECT client;
    GetClientRect(main, &client);
    json b = last("bounds");
    return !b.is_null() && b["left"] == client.left && b["top"] == client.top &&
           b["right"] == client.right && b["bottom"] == client.bottom;
  };
  EXPECT_TRUE(wait_until(fills_client_area)) << last("bounds");

  for (SIZE size : {SIZE{700, 500}, SIZE{1100, 820}}) {
    SetWindowPos(main, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
    RECT client;
    GetClientRect(main, &client);
    ASSERT_GT(client.right, 0);
    EXPECT_TRUE(wait_until(fills_client_area))
        << size.cx << "x" << size.cy << ": " << last("bounds");
  }

  // Closing hides to the tray: the view hides and the engine is asked to use less memory.
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }));
  EXPECT_TRUE(wait_until([&] { return last("visible")["value"] == false; })) << last("visible");
  EXPECT_TRUE(wait_until([&] { return last("memory_target")["level"] == "low"; }))
      << last("memory_target");

  // The tray icon's double click reveals it: visible again, memory back to normal.
  HWND tray = tray_window();
  ASSERT_TRUE(tray);
  PostMessageW(tray, shell::win::kTrayCallback, shell::win::kTrayIconId, WM_LBUTTONDBLCLK);
  ASSERT_TRUE(wait_until([&] { return IsWindowVisible(main) != FALSE; }));
  EXPECT_TRUE(wait_until([&] { return last("visible")["value"] == true; })) << last("visible");
  EXPECT_TRUE(wait_until([&] { return last("memory_target")["level"] == "normal"; }))
      << last("memory_target");
  EXPECT_TRUE(wait_until(fills_client_area)) << last("bounds");
}

TEST_F(WebViewTest, CapsuleLandsOnBothNotificationsOfEachTopLevelDocumentAndNeverForFrames) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  const std::string capsule(kNavCapsuleScript);
  auto frame = [&](const std::string& url, int id) {
    ASSERT_TRUE(program.send({{"op", "frame_navigate"}, {"url", url}, {"id", id}}));
    ASSERT_TRUE(program.wait_for("frame_navigated", [&](const json& e) { return e["id"] == id; }));
  };
  ASSERT_TRUE(program.navigate("https://127.0.0.1:8443/home", 1));
  frame("https://127.0.0.1:8443/ad", 2);
  ASSERT_TRUE(program.navigate("https://127.0.0.1:8443/orders", 3));
  frame("qv://localhost/index.html", 4);
  // What the view runs is asynchronous: one more navigation is a marker that it has caught up.
  ASSERT_TRUE(program.navigate("https://127.0.0.1:8443/last", 5));
  pump_for(500);

  // Documents 1 (the start page) to 4 (the last one): each got the capsule exactly twice,
  // once from each notification: after its commit, and after its load finished.
  std::map<int, int> per_document;
  for (auto& e : program.events("execute_script"))
    if (e["script"] == capsule) ++per_document[e["document"].get<int>()];
  EXPECT_EQ(per_document, (std::map<int, int>{{1, 2}, {2, 2}, {3, 2}, {4, 2}}));

  // Each one ran in the new document: none before its content started loading.
  int committed = 0;
  for (auto& e : program.events()) {
    if (e["event"] == "content_loading") committed = e["document"];
    if (e["event"] == "execute_script" && e["script"] == capsule) {
      EXPECT_EQ(e["document"], committed);
    }
  }
}

TEST_F(WebViewTest, ServicePageCannotOpenTheLocalPageAndNothingLoadsForIt) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  const std::string capsule(kNavCapsuleScript);
  auto capsules = [&] {
    auto all = program.events("execute_script");
    return std::count_if(all.begin(), all.end(),
                         [&](const json& e) { return e["script"] == capsule; });
  };
  pump_for(500);
  const auto before = capsules();
  // By the page's script, and by a link of the page the user clicked.
  int id = 0;
  for (bool user : {false, true}) {
    SCOPED_TRACE(user ? "user-initiated" : "by script");
    ++id;
    ASSERT_TRUE(
        program.send({{"op", "navigate"}, {"url", kLocalPage}, {"user", user}, {"id", id}}));
    ASSERT_TRUE(
        program.wait_for("navigation_completed", [&](const json& e) { return e["id"] == id; }));
    auto starting =
        program.wait_for("navigation_starting", [&](const json& e) { return e["id"] == id; });
    ASSERT_TRUE(starting);
    EXPECT_EQ((*starting)["cancelled"], true);
  }
  EXPECT_EQ(program.events("content_loading").size(), 1u) << "a document was committed";
  // No document was committed, so no page load finished either: the capsule is not evaluated
  // again (the engine reports the cancelled navigation's end as a failed NavigationCompleted).
  ASSERT_TRUE(program.navigate("https://127.0.0.1:8443/next", 10));
  pump_for(500);
  EXPECT_EQ(capsules(), before + 2)
      << "a cancelled navigation's NavigationCompleted counted as a finished page load";
}

TEST_F(WebViewTest, LocalRequestsAreAnsweredFromThePackagedContent) {
  Program program(kLocalVariant);
  ASSERT_TRUE(wait_local(program));
  const Assets assets = packaged_assets();
  struct Case {
    std::string url;
    json headers;      // what the engine shows of the requesting document
    std::string path;  // what the lookup is asked; empty: not served
  };
  const json from_local = {{"Referer", kLocalPage}};
  const Case from_local_page[] = {
      {"qv://localhost/", json::object(), "/"},  // the window's own navigation
      {"qv://localhost/index.html", from_local, "/index.html"},
      {"qv://localhost/no/such/file.js", from_local, "/no/such/file.js"},  // index.html
      {"qv://evil/", json::object(), ""},
      {"qv://evil/index.html", from_local, ""},
  };
  const Case from_service_page[] = {
      // fetch(): the engine names the page's origin
      {"qv://localhost/index.html",
       {{"Origin", "https://127.0.0.1:8443"}, {"Referer", "https://127.0.0.1:8443/"}},
       ""},
      // an image
      {"qv://localhost/", {{"Referer", "https://127.0.0.1:8443/"}}, ""},
      // a frame with referrerpolicy="no-referrer": nothing names the page
      {"qv://localhost/index.html", json::object(), ""},
  };
  int id = 100;
  auto check = [&](const Case& c) {
    SCOPED_TRACE(c.url + " " + c.headers.dump());
    ++id;
    ASSERT_TRUE(
        program.send({{"op", "resource"}, {"url", c.url}, {"headers", c.headers}, {"id", id}}));
    std::optional<json> answer;
    ASSERT_TRUE(wait_until([&] {
      for (auto name : {"resource_response", "resource_unfiltered"})
        for (auto& e : program.events(name))
          if (e["id"] == id) answer = e;
      return answer.has_value();
    }));
    if (c.path.empty()) {
      // Not served: either never handed to the program, or answered "not found".
      if ((*answer)["event"] == "resource_response") {
        EXPECT_EQ((*answer)["status"], 404) << answer->dump();
      }
      return;
    }
    auto expected = find_local_asset(assets, c.path);
    ASSERT_TRUE(expected.ok());
    ASSERT_EQ((*answer)["event"], "resource_response") << answer->dump();
    EXPECT_EQ((*answer)["status"], 200);
    EXPECT_EQ((*answer)["content"], std::string(expected->bytes));
    std::string content_type;
    for (auto& h : (*answer)["headers"]) {
      if (_stricmp(h[0].get<std::string>().c_str(), "Content-Type") == 0) content_type = h[1];
    }
    EXPECT_EQ(content_type.substr(0, content_type.find(';')), expected->mime_type);
  };
  {
    SCOPED_TRACE("the local page is the top-level document");
    for (const auto& c : from_local_page) check(c);
  }
  // The local page may open the service's pages; from there the local origin is out of reach.
  ASSERT_TRUE(program.navigate(kServicePage, 1));
  {
    SCOPED_TRACE("a service page is the top-level document");
    for (const auto& c : from_service_page) check(c);
  }
}

// A page's call of the host as the program's page script posts it.
json call(int id, const std::string& command, json extra = json::object()) {
  json message = {{"id", id}, {"cmd", command}, {"args", json::object()}};
  message.update(extra);
  return message;
}

// What the program posted back to the page for call `id`, waited for.
std::optional<json> answer_to(const Program& program, int id, int timeout_ms = 10000) {
  std::optional<json> found;
  wait_until(
      [&] {
        for (auto& e : program.events("post_message")) {
          json posted = json::parse(e["json"].get<std::string>(), nullptr, false);
          if (posted.is_object() && posted.value("id", -1) == id) found = posted;
        }
        return found.has_value();
      },
      timeout_ms);
  return found;
}

// Whether any string in the answer is exactly the text.
bool carries(const json& value, const std::string& text) {
  if (value.is_string()) return value == text;
  if (value.is_structured())
    for (auto& item : value)
      if (carries(item, text)) return true;
  return false;
}

TEST_F(WebViewTest, WebMessagesAreAdmittedByTheEnginesSourceOnly) {
  // The local page is the top-level document throughout: whoever the engine names as the
  // sender decides, never the view's current address or the message's body.
  Program program(kLocalVariant);
  ASSERT_TRUE(wait_local(program));
  const std::string command = "plugin:app|name";
  const std::string refused = not_allowed_text(command);
  struct Case {
    const char* name;
    std::string source;
    bool frame;
    json claim;
    std::optional<std::string> answer;  // none: nothing reaches the page
  } cases[] = {
      {"the local top document", kLocalPage, false, json::object(), "栖禾小筑"},
      {"a service page claiming the local origin",
       kServicePage,
       false,
       {{"origin", "qv://localhost"}, {"source", kLocalPage}, {"url", kLocalPage}},
       refused},
      {"another host of the local scheme", "qv://evil/index.html", false, json::object(), refused},
      {"a frame of the local page", kLocalPage, true, json::object(), std::nullopt},
  };
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    ASSERT_TRUE(program.send({{"op", "message"},
                              {"source", c.source},
                              {"frame", c.frame},
                              {"json", call(id, command, c.claim).dump()},
                              {"id", id}}));
    ASSERT_TRUE(
        program.wait_for("message_delivered", [&](const json& e) { return e["id"] == id; }));
    auto answer = answer_to(program, id, c.answer ? 10000 : 1000);
    if (!c.answer) {
      EXPECT_FALSE(answer) << answer->dump();
      continue;
    }
    ASSERT_TRUE(answer);
    EXPECT_TRUE(carries(*answer, *c.answer)) << answer->dump();
    if (*c.answer == refused) {
      EXPECT_FALSE(carries(*answer, "栖禾小筑")) << answer->dump();
    }
  }
}

TEST_F(WebViewTest, NewWindowsOpenOutsideOnlyWhenTheUserAskedAndTheScopeAdmits) {
  RecordingHandler handler(L"https");
  Program program;
  ASSERT_TRUE(program.wait_ready());
  struct Case {
    std::string uri;
    bool user;
    bool opens;
  } cases[] = {
      {"https://example.com/by-user", true, true},
      {"https://example.com/by-script", false, false},
      {"file:///C:/windows/win.ini", true, false},  // outside the opener's scope
      {"file:///C:/windows/system.ini", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    // The user's press in the window: the engine's flag alone is no gesture.
    if (c.user) {
      ASSERT_TRUE(bring_to_front(main_window()));
      user_input();
    }
    ASSERT_TRUE(program.send({{"op", "new_window"}, {"uri", c.uri}, {"user", c.user}}));
    auto decision =
        program.wait_for("new_window_decision", [&](const json& e) { return e["uri"] == c.uri; });
    ASSERT_TRUE(decision);
    // Never a window of the engine's own, and never one of ours.
    EXPECT_EQ((*decision)["handled"], true) << decision->dump();
    EXPECT_EQ((*decision)["new_window"], false) << decision->dump();
  }
  // The one the user asked for, in scope, went to the default handler exactly once.
  EXPECT_TRUE(wait_until([&] { return !handler.opened().empty(); }));
  pump_for(2000);
  EXPECT_EQ(handler.opened(), std::vector<std::string>{"https://example.com/by-user"});
}

// ---- Recovery from failed loads and lost page processes (begin) ------------------------------

TEST(RecoveryWin, EngineErrorStatusesMapOntoTheSharedCauses) {
  using recovery::Cause;
  const std::pair<COREWEBVIEW2_WEB_ERROR_STATUS, Cause> cases[] = {
      {COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, Cause::kConnectionFailed},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, Cause::kConnectionReset},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, Cause::kConnectionReset},
      {COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, Cause::kConnectionReset},
      {COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE, Cause::kConnectionReset},
      {COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED, Cause::kProxySignIn},
      {COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, Cause::kNameNotResolved},
      {COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, Cause::kTimedOut},
      {COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, Cause::kNetworkUnreachable},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT, Cause::kCertificate},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, Cause::kCertificate},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED, Cause::kCertificate},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, Cause::kCertificate},
      {COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, Cause::kOther},
      {COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED, Cause::kOther},
      {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, Cause::kOther},
      {COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, Cause::kOther},
  };
  for (auto [status, cause] : cases)
    EXPECT_EQ(shell::win::cause_of(status), cause) << "status " << int(status);
}

bool is_error_page_for(const json& e, std::string_view kind, const std::string& address) {
  const std::string url = e.value("url", "");
  return url.starts_with("qv://localhost/error.html#kind=" + std::string(kind)) &&
         url.find("&url=" + recovery::form_encode(address)) != std::string::npos;
}

bool is_service_load(const json& e) { return e["url"] == kServicePage; }

// The service's page fails its certificate; true once the program shows its error page for it.
bool show_certificate_error_page(Program& program) {
  return program.send({{"op", "navigate"},
                       {"url", kServicePage},
                       {"error", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID},
                       {"id", 1}}) &&
         program.wait_for("navigation_completed", [](const json& e) {
           return e["success"] == true && is_error_page_for(e, "certificate", kServicePage);
         });
}

TEST_F(WebViewTest, RefusedConnectionShowsTheErrorPageAndRetriesTheServiceOnTheTimer) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(program.send({{"op", "navigate"},
                            {"url", kServicePage},
                            {"error", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
                            {"id", 1}}));
  auto shown = program.wait_for("navigation_completed", [](const json& e) {
    return e["success"] == true && is_error_page_for(e, "unreachable", kServicePage);
  });
  ASSERT_TRUE(shown) << "no error page";
  // The first retry is due 2 s later, in place of the error page: the page's own
  // location.replace, so the service's page takes the error page's history entry rather than
  // adding one after it.
  auto retried = program.wait_for("location_replace", is_service_load, 15000);
  ASSERT_TRUE(retried) << "no retry";
  EXPECT_GE(retried->value("ms", 0.0) - shown->value("ms", 0.0), 1500.0);
  EXPECT_TRUE(program.wait_for("navigation_starting", [](const json& e) {
    return is_service_load(e) && e["user"] == false;
  }));
  for (auto& e : program.events("navigate")) EXPECT_FALSE(is_service_load(e)) << e.dump();
  auto scripts = program.events("execute_script");
  EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(), [](const json& e) {
    const std::string script = e["script"];
    return script.find("location.replace(u)") != std::string::npos &&
           script.find("(\"" + kServicePage + "\")") != std::string::npos;
  }));
}

// The fake reports each failure the way the runtime does; the page names its cause.
TEST_F(WebViewTest, EachFailureOfTheServiceGetsThePageOfItsCause) {
  const std::pair<COREWEBVIEW2_WEB_ERROR_STATUS, std::string_view> cases[] = {
      {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, "reset"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, "timeout"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED, "proxy-sign-in"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, "certificate"},
  };
  for (auto [status, kind] : cases) {
    SCOPED_TRACE(std::string(kind));
    Program program;
    ASSERT_TRUE(program.wait_ready());
    ASSERT_TRUE(
        program.send({{"op", "navigate"}, {"url", kServicePage}, {"error", status}, {"id", 1}}));
    EXPECT_TRUE(program.wait_for("navigation_completed", [kind](const json& e) {
      return e["success"] == true && is_error_page_for(e, kind, kServicePage);
    }));
  }
}

TEST_F(WebViewTest, CertificateFailureWaitsForTheUserAndF5RetriesAtOnce) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(show_certificate_error_page(program));
  Sleep(4000);  // past the first two automatic retries of any other failure
  EXPECT_TRUE(program.events("navigate").size() >= 1);
  for (auto& e : program.events("navigate")) EXPECT_FALSE(is_service_load(e)) << e.dump();

  ASSERT_TRUE(program.send({{"op", "accelerator"}, {"key", VK_F5}, {"kind", 0}, {"id", 2}}));
  auto key = program.wait_for("accelerator_key", [](const json& e) { return e["id"] == 2; });
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)["handled"], true);
  auto retried = program.wait_for("location_replace", is_service_load, 5000);
  ASSERT_TRUE(retried);
  EXPECT_LT(retried->value("ms", 0.0) - key->value("ms", 0.0), 1500.0);
  // Other keys stay the page's (F6 is the host's strips').
  ASSERT_TRUE(program.send({{"op", "accelerator"}, {"key", VK_F7}, {"kind", 0}, {"id", 3}}));
  auto other = program.wait_for("accelerator_key", [](const json& e) { return e["id"] == 3; });
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)["handled"], false);
}

// What browsers call a hard reload: on the error page the engine's own reload would not pass
// the window's guard, so the program takes the key and retries as for F5.
TEST_F(WebViewTest, CtrlF5OnTheErrorPageRetriesAsF5Does) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(show_certificate_error_page(program));
  ASSERT_TRUE(program.send(
      {{"op", "accelerator"}, {"key", VK_F5}, {"kind", 0}, {"ctrl", true}, {"id", 2}}));
  auto key = program.wait_for("accelerator_key", [](const json& e) { return e["id"] == 2; });
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)["handled"], true) << "left to the engine";
  auto retried = program.wait_for("location_replace", is_service_load, 5000);
  ASSERT_TRUE(retried) << "Ctrl+F5 did nothing";
  EXPECT_LT(retried->value("ms", 0.0) - key->value("ms", 0.0), 1500.0);
  EXPECT_TRUE(program.wait_for("navigation_completed", [](const json& e) {
    return is_service_load(e) && e["success"] == true;
  }));
}

TEST_F(WebViewTest, LostPageProcessReloadsOnceAndASecondLossShowsTheCrashPage) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(program.navigate(kServicePage, 1));
  ASSERT_TRUE(program.send({{"op", "process_failed"},
                            {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
                            {"id", 2}}));
  ASSERT_TRUE(program.wait_for("reload", nullptr, 10000)) << "no reload after the first loss";
  ASSERT_TRUE(program.wait_for("navigation_completed", [](const json& e) {
    return e["id"].is_null() && is_service_load(e);
  }));
  // Another kind of process (a GPU process, say) is the engine's business.
  ASSERT_TRUE(program.send({{"op", "process_failed"},
                            {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
                            {"id", 3}}));
  ASSERT_TRUE(program.send({{"op", "process_failed"},
                            {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
                            {"id", 4}}));
  auto crash = program.wait_for(
      "navigate", [](const json& e) { return is_error_page_for(e, "crashed", kServicePage); },
      10000);
  ASSERT_TRUE(crash) << "no crash page after the second loss";
  EXPECT_EQ(program.events("reload").size(), 1u);
}

// ---- Recovery from failed loads and lost page processes (end) --------------------------------

}  // namespace
}  // namespace qv::wintest
