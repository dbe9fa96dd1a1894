// The browser engine as its reference documents it, against the fake engine (fake_webview2/):
// the documented behaviours the fake models, and the program's answers to them. Each test fails
// when the program leans on what the engine does not promise.
#include "shell/win/engine_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/recovery.h"
#include "fake_program.h"
#include "fake_webview2/protocol.h"
#include "program_fixture.h"
#include "shell/win/permission_prompt_win.h"
#include "shell/win/popup_win.h"
#include "shell/win/win_parts.h"
#include "win_test_util.h"

namespace qv::wintest {
namespace {

using json = nlohmann::json;

// The service's bare origin: popup URLs are built on it, and it is one of the Origin values the
// local scheme's filter must leave unanswered.
const std::string kService = "https://127.0.0.1:8443";
const std::string kServicePage = kService + "/account";
const std::string kLocalPage = "qv://localhost/index.html";
// A second executable that starts on the local page; the tests that use it wait up to 60 s for
// that page's completion, not for wait_ready.
const wchar_t* kLocalVariant = L"quorvale-desktop-local.exe";

using EngineTest = ProgramDesktopTest;

// Copies out, in the order events() gives them, each recorded event of that name that the
// predicate accepts. Its callers count the copies rather than keep them.
std::vector<json> matching(const Program& program, const std::string& name,
                           const std::function<bool(const json&)>& match) {
  std::vector<json> out;
  for (auto& e : program.events(name))
    if (match(e)) out.push_back(e);
  return out;
}

// An event without a "url" field reads as the empty string and never matches. The prefix includes
// the "#kind=" fragment, so only the error page for that kind counts, e.g. kind "unreachable" for
// a failed connection.
bool is_error_page(const json& e, const std::string& kind) {
  return e.value("url", "").starts_with("qv://localhost/error.html#kind=" + kind);
}

// ---- Environment creation failures ---------------------------------------------------------

TEST(EngineFailureWin, TheDocumentedFailuresAreToldApart) {
  using shell::win::EngineFailure;
  // Handed to engine_failure_text so the text can name the folder. The loop checks that only the
  // two folder-related kinds do name it.
  const std::optional<std::wstring> folder =
      L"C:\\Users\\u\\AppData\\Local\\com.pinecourt.quorvale";
  // One documented HRESULT, the kind it must be sorted into, and a piece that the user's text must
  // contain.
  struct Case {
    HRESULT hr;
    EngineFailure kind;
    // Only a fragment of the message. For the two kOther cases it is the HRESULT in hex, so an
    // unclassified failure still shows its code.
    const wchar_t* says;
  } cases[] = {
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), EngineFailure::kRuntimeMissing, L"没有安装"},
      {HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), EngineFailure::kRuntimeMissing, L"没有安装"},
      {HRESULT_FROM_WIN32(ERROR_INVALID_STATE), EngineFailure::kFolderInUse, L"不同设置"},
      {E_ACCESSDENIED, EngineFailure::kFolderNotWritable, L"无法创建或写入"},
      {HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), EngineFailure::kFolderNotWritable, L"同名的文件"},
      {E_FAIL, EngineFailure::kOther, L"0x80004005"},
      {RPC_E_CHANGED_MODE, EngineFailure::kOther, L"0x80010106"},
  };
  for (const auto& c : cases) {
    // Traced as an unsigned decimal, so a failing case's HRESULT reads as one positive number.
    SCOPED_TRACE(std::to_string(static_cast<unsigned long>(c.hr)));
    EXPECT_EQ(shell::win::classify_engine_failure(c.hr), c.kind);
    // Built with the folder for every case, so the folder check below tests the text's choice and
    // not the caller's.
    const std::wstring text = shell::win::engine_failure_text(c.hr, folder);
    EXPECT_NE(text.find(c.says), std::wstring::npos) << win::narrow(text);
    // The folder is named where it is the cause; every text ends with the way on.
    const bool about_folder =
        c.kind == EngineFailure::kFolderInUse || c.kind == EngineFailure::kFolderNotWritable;
    // Folder named exactly when it is the cause: E_ACCESSDENIED and ERROR_FILE_EXISTS must contain
    // it, E_FAIL and RPC_E_CHANGED_MODE must not.
    EXPECT_EQ(text.find(*folder) != std::wstring::npos, about_folder) << win::narrow(text);
    EXPECT_NE(text.find(L"重新打开栖禾小筑"), std::wstring::npos) << win::narrow(text);
  }
}

// Runs the real program with the fake's environment creation made to return the given HRESULT, and
// reads the message box it shows.
TEST_F(EngineTest, AFailedEnvironmentSaysWhyAndEndsTheProgram) {
  struct Case {
    const wchar_t* result;
    const wchar_t* says;
  } cases[] = {
      {L"0x8007139F", L"不同设置"},        // ERROR_INVALID_STATE
      {L"0x80070005", L"无法创建或写入"},  // E_ACCESSDENIED
      {L"0x80004005", L"0x80004005"},      // E_FAIL
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::narrow(c.result));
    // The variable is read by the fake engine, so the failure comes back from environment creation
    // and not from a missing runtime.
    Program program(L"quorvale-desktop.exe", {{qv_fake::kEnvironmentResultVariable, c.result}});
    Dialog dialog;
    // A box can exist before its text is filled, so the wait also needs non-empty text before the
    // checks read it.
    ASSERT_TRUE(wait_until([&] {
      dialog = find_message_box(program.process().id());
      return dialog.window && !dialog.text.empty();
    }));
    EXPECT_EQ(dialog.title, kTitle);
    EXPECT_NE(dialog.text.find(c.says), std::wstring::npos) << win::narrow(dialog.text);
    // None of these results may be reported as a missing runtime, even though each is an
    // environment failure.
    EXPECT_EQ(dialog.text.find(L"没有安装"), std::wstring::npos) << win::narrow(dialog.text);
    // Posted, not sent, so the test thread is not held in the box's modal loop while it closes.
    PostMessageW(dialog.window, WM_COMMAND, IDOK, 0);
    // Compared as an optional, so both a timeout and any other exit code fail the check.
    EXPECT_EQ(program.process().wait(30000), std::optional<DWORD>(101));
  }
}

// ---- The local content: the error page, allowed origins, popups ----------------------------

TEST_F(EngineTest, TheErrorPageIsServedWhetherOrNotTheRequestKeepsItsFragment) {
  // The two runs differ only in the fake's fragment setting: with "keep" the request reaching the
  // program still carries "#kind=...", without it the fragment is stripped.
  for (const wchar_t* mode : {L"", L"keep"}) {
    SCOPED_TRACE(*mode ? "fragment kept" : "fragment removed");
    Program program(L"quorvale-desktop.exe", {{qv_fake::kRequestFragmentVariable, mode}});
    ASSERT_TRUE(program.wait_ready());
    ASSERT_TRUE(program.send({{"op", "navigate"},
                              {"url", kServicePage},
                              {"error", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
                              {"id", 1}}));
    // Matched on the navigation URL, which always has the fragment, so the same predicate finds
    // the request in both runs.
    auto request = program.wait_for("document_request",
                                    [](const json& e) { return is_error_page(e, "unreachable"); });
    ASSERT_TRUE(request);
    // A '#' in the request URI is expected in the "keep" run and only there, which shows each run
    // took the path it was meant to.
    EXPECT_EQ((*request)["request_uri"].get<std::string>().find('#') != std::string::npos,
              *mode != 0)
        << request->dump();
    // Served with 200 either way: the program must not depend on the fragment reaching its
    // resource handler.
    EXPECT_EQ((*request)["status"], 200) << request->dump();
    auto shown = program.wait_for("navigation_completed",
                                  [](const json& e) { return is_error_page(e, "unreachable"); });
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["success"], true) << shown->dump();
  }
}

TEST_F(EngineTest, TheLocalOriginIsAllowedToPostToItselfAndNoOtherOriginIs) {
  Program program(kLocalVariant);
  auto env = program.wait_for("environment");
  ASSERT_TRUE(env);
  // Exactly one custom scheme is registered, and its only allowed origin is the local one.
  ASSERT_EQ((*env)["schemes"].size(), 1u) << env->dump();
  EXPECT_EQ((*env)["schemes"][0]["allowed_origins"], json::array({"qv://localhost"}));
  ASSERT_TRUE(program
                  .wait_for(
                      "navigation_completed",
                      [](const json& e) { return e["url"] == kLocalPage && e["success"] == true; },
                      60000)
                  .has_value());
  // An Origin header, and whether the program's handler is expected to answer the POST.
  struct Case {
    std::string origin;
    bool served;
  } cases[] = {{"qv://localhost", true}, {"https://127.0.0.1:8443", false}, {"null", false}};
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    // Bumped before use, so the three cases send ids 11, 12 and 13 and never reuse id 10.
    ++id;
    ASSERT_TRUE(program.send({{"op", "resource"},
                              {"url", kLocalPage},
                              {"method", "POST"},
                              {"headers", {{"Origin", c.origin}, {"Referer", kLocalPage}}},
                              {"context", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
                              {"id", id}}));
    // The fake records either an answer from the program or an unfiltered pass, never both for one
    // id. Whichever appears first for this id is the result.
    std::optional<json> answer;
    ASSERT_TRUE(wait_until([&] {
      for (auto name : {"resource_response", "resource_unfiltered"})
        for (auto& e : program.events(name))
          if (e["id"] == id) answer = e;
      return answer.has_value();
    }));
    // The local origin gets a 200 from the program. The service origin and the opaque "null"
    // origin must get no answer at all.
    if (c.served) {
      EXPECT_EQ((*answer)["event"], "resource_response") << answer->dump();
      EXPECT_EQ((*answer)["status"], 200) << answer->dump();
    } else {
      EXPECT_EQ((*answer)["event"], "resource_unfiltered") << answer->dump();
    }
  }
  // A frame of another origin in the local page raises nothing at all.
  ASSERT_TRUE(
      program.send({{"op", "resource"}, {"url", kLocalPage}, {"frame", kServicePage}, {"id", 20}}));
  // Id 20 is outside the case ids, so this event can only be the frame request's.
  auto frame = program.wait_for("resource_unfiltered", 20);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["reason"], "a frame of another origin");
}

// A sized window.open, accepted by the program, whose swapped-in contents keep the program's
// filters and handlers.
TEST_F(EngineTest, APopupServesTheErrorPageWithWhatItSetUpAfterTheEngineTookIt) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(program.send({{"op", "new_window"},
                            {"uri", kService + "/pay"},
                            {"user", false},
                            {"width", 480},
                            {"height", 640},
                            {"id", 1}}));
  auto decision = program.wait_for("new_window_decision", 1);
  ASSERT_TRUE(decision);
  ASSERT_EQ((*decision)["new_window_check"]["accepted"], true) << decision->dump();
  // The width and height make the engine treat it as a popup, so it should not display the window
  // itself.
  EXPECT_EQ((*decision)["should_display"], false) << "a window.open with a size is a popup";
  // The popup's own view number, used below to aim a failing navigation at the popup and not at
  // the main view.
  const int view = (*decision)["new_window_check"]["view"];
  ASSERT_TRUE(program.wait_for("navigation_completed",
                               [](const json& e) { return e["url"] == kService + "/pay"; }));
  // The fake counts the filters and handlers discarded when the new window's contents were swapped
  // in. Zero means the program added its own only after the swap.
  auto replaced = program.last("new_window_contents_replaced");
  ASSERT_FALSE(replaced.is_null());
  EXPECT_EQ(replaced["filters_dropped"], 0) << replaced.dump();
  EXPECT_EQ(replaced["handlers_dropped"], 0) << replaced.dump();

  // The popup's own load fails: its error page comes from the program.
  ASSERT_TRUE(program.send({{"op", "navigate"},
                            {"view", view},
                            {"url", kService + "/pay/confirm"},
                            {"error", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
                            {"id", 2}}));
  // This request can only come from the popup's filter, since the main view had no failed load in
  // this test.
  auto request = program.wait_for("document_request",
                                  [](const json& e) { return is_error_page(e, "unreachable"); });
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["status"], 200) << request->dump();

  // A link-like request (no size or position) is no popup for the engine.
  ASSERT_TRUE(program.send(
      {{"op", "new_window"}, {"uri", "https://example.com/x"}, {"user", false}, {"id", 3}}));
  // Id 3 has no size or position, so the engine should display it like a link.
  auto link = program.wait_for("new_window_decision", 3);
  ASSERT_TRUE(link);
  EXPECT_EQ((*link)["should_display"], true);
}

TEST_F(EngineTest, TheFirstPageLoadsOnlyOnceThePageScriptsAreReady) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  auto added = program.wait_for("script_added");
  ASSERT_TRUE(added);
  auto first = program.wait_for("content_loading");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["url"], kStartUrl);
  // The first document's scripts list must hold exactly the one added script id. A load that
  // started before the script was added would list none.
  EXPECT_EQ((*first)["scripts"], json::array({(*added)["script_id"]})) << first->dump();
}

// ---- Lost and hanging page processes, the reload keys ----------------------------------------

TEST_F(EngineTest, ALostPageProcessShowsTheEnginesErrorPageUntilReloaded) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(program.navigate(kServicePage, 1));
  ASSERT_TRUE(program.send({{"op", "process_failed"},
                            {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
                            {"id", 2}}));
  // The engine's own error page is marked by an "error_page" field on its content_loading event.
  auto error_page =
      program.wait_for("content_loading", [](const json& e) { return e.contains("error_page"); });
  ASSERT_TRUE(error_page);
  auto back = program.wait_for(
      "navigation_completed",
      [&](const json& e) {
        // A later document number than the error page's shows the service page came back as a new
        // load, not as the one seen before the failure.
        return e["url"] == kServicePage && e["document"] > (*error_page)["document"];
      },
      10000);
  EXPECT_TRUE(back) << "the page stayed on the engine's error page";
}

// The host's question about a hung page: a strip of `main`'s above the view, its text and buttons.
struct Question {
  HWND strip = nullptr;
  std::wstring text;
  HWND wait = nullptr;
  HWND reload = nullptr;
};

// Several strips of the prompt class may be children of the main window, so each is checked in
// turn. The first visible one with the exact question text and both buttons is returned.
std::optional<Question> hung_page_question() {
  HWND main = main_window();
  for (HWND strip = main ? FindWindowExW(main, nullptr, shell::win::kPermissionPromptClass, nullptr)
                         : nullptr;
       strip; strip = FindWindowExW(main, strip, shell::win::kPermissionPromptClass, nullptr)) {
    Question q;
    q.strip = strip;
    // Only the strip's direct children are walked, and a later Static overwrites an earlier one's
    // text.
    for (HWND c = GetWindow(strip, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      wchar_t cls[64] = {}, text[256] = {};
      GetClassNameW(c, cls, 64);
      GetWindowTextW(c, text, 256);
      if (_wcsicmp(cls, L"Static") == 0) q.text = text;
      if (_wcsicmp(cls, L"Button") == 0 && std::wstring(text) == L"等待") q.wait = c;
      if (_wcsicmp(cls, L"Button") == 0 && std::wstring(text) == L"重新加载") q.reload = c;
    }
    // A strip that is hidden, or still missing its text or either button, is not yet the question.
    if (q.text == L"页面没有响应" && q.wait && q.reload && IsWindowVisible(strip)) return q;
  }
  return std::nullopt;
}

// The engine names a long-running script or a busy system as causes of an unresponsive page: the
// user is asked, in the host's strip, and the page is reloaded only on 重新加载.
TEST_F(EngineTest, AHangingPageAsksTheUserWhetherToWaitOrReload) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(program.navigate(kServicePage, 1));
  // Two reports, then the page answers again: nothing to ask.
  ASSERT_TRUE(program.send({{"op", "hang"}, {"interval_ms", 300}, {"times", 2}, {"id", 2}}));
  ASSERT_TRUE(program.wait_for("hang_over", 2));
  // Gives a late strip a second to show before the absence is checked.
  pump_for(1000);
  EXPECT_FALSE(hung_page_question());

  // It keeps hanging: asked, and nothing reloads by itself however long it lasts.
  ASSERT_TRUE(program.send({{"op", "hang"}, {"interval_ms", 300}, {"times", 60}, {"id", 3}}));
  std::optional<Question> question;
  ASSERT_TRUE(wait_until([&] { return (question = hung_page_question()).has_value(); }, 15000));
  pump_for(2000);
  EXPECT_TRUE(program.events("reload").empty()) << "reloaded without asking";
  // Only the first hang has ended; the second is still reporting.
  EXPECT_EQ(program.events("hang_over").size(), 1u);

  // 等待: the page stays, and after more reports the user is asked again.
  DWORD_PTR result = 0;
  // SMTO_ABORTIFHUNG and a timeout keep the test from blocking if the program's thread does not
  // answer the click.
  SendMessageTimeoutW(question->wait, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &result);
  EXPECT_TRUE(wait_until([&] { return !IsWindow(question->strip); }));
  // The document count before the second question, so a page replaced after 等待 would show up as a
  // larger count.
  const size_t documents = program.events("content_loading").size();
  ASSERT_TRUE(wait_until([&] { return (question = hung_page_question()).has_value(); }, 15000));
  EXPECT_TRUE(program.events("reload").empty());
  EXPECT_EQ(program.events("content_loading").size(), documents) << "the page was replaced";

  // 重新加载: one reload, which ends the hang and takes the question away.
  pump_for(700);  // a strip takes no press in its first moments
  SendMessageTimeoutW(question->reload, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &result);
  // Any reload event counts here; its number is checked once the hang is over.
  ASSERT_TRUE(program.wait_for("reload", nullptr, 10000)) << "never reloaded";
  // The reload ends the hang with id 3, the one still reporting.
  ASSERT_TRUE(program.wait_for("hang_over", 3));
  EXPECT_TRUE(wait_until([] { return !hung_page_question(); }));
  pump_for(500);
  // A second reload would mean the question or the key path reloaded again after the first.
  EXPECT_EQ(program.events("reload").size(), 1u);
  EXPECT_FALSE(hung_page_question());
}

TEST_F(EngineTest, ReloadKeysReloadOncePerPressAfterTheEnginesHandlerReturned) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(program.navigate(kServicePage, 1));
  // Held down: the repeats are kept from the engine and do nothing.
  ASSERT_TRUE(program.send(
      {{"op", "accelerator"}, {"key", VK_F5}, {"kind", 0}, {"repeat", true}, {"id", 2}}));
  auto repeat = program.wait_for("accelerator_key", 2);
  ASSERT_TRUE(repeat);
  // Reported handled, so the engine gets no repeat, yet no reload follows within the second pumped
  // below.
  EXPECT_EQ((*repeat)["handled"], true);
  pump_for(1000);
  EXPECT_TRUE(program.events("reload").empty());

  // A press: one reload, run after the handler has returned.
  ASSERT_TRUE(program.send({{"op", "accelerator"}, {"key", VK_F5}, {"kind", 0}, {"id", 3}}));
  auto key = program.wait_for("accelerator_key", 3);
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)["handled"], true);
  ASSERT_TRUE(wait_until([&] { return program.events("reload").size() == 1; }, 5000));
  // The reload must come after the accelerator handler returned. Running it inside the handler
  // would keep the browser process waiting on the handler.
  EXPECT_EQ(program.events("reload").back()["in_key_handler"], false)
      << "the reload ran while the browser process waited for the handler";
  pump_for(500);
  EXPECT_EQ(program.events("reload").size(), 1u);
}

// The program's own reload is announced to the window's guard, which lets nobody else load a
// local page: F5 on the local page reloads it, and its page is served again.
TEST_F(EngineTest, TheProgramsReloadOfALocalPagePassesTheWindowsGuard) {
  Program program(kLocalVariant);
  ASSERT_TRUE(program.wait_for(
      "navigation_completed",
      [](const json& e) { return e["url"] == kLocalPage && e["success"] == true; }, 60000));
  ASSERT_TRUE(program.send({{"op", "accelerator"}, {"key", VK_F5}, {"kind", 0}, {"id", 2}}));
  ASSERT_TRUE(wait_until([&] { return program.events("reload").size() == 1; }, 5000));
  // The reload's timestamp, so only navigations started after it are looked at below.
  const double reloaded = program.events("reload").back()["ms"];
  // The first local-page navigation after the reload: the one the window's guard decides on.
  auto starting = program.wait_for("navigation_starting", [&](const json& e) {
    return e["url"] == kLocalPage && e["ms"] > reloaded;
  });
  ASSERT_TRUE(starting);
  EXPECT_EQ((*starting)["cancelled"], false) << "the guard refused the program's own reload";
  EXPECT_TRUE(program.wait_for("navigation_completed", [&](const json& e) {
    return e["url"] == kLocalPage && e["success"] == true && e["ms"] > reloaded;
  }));
}

// ---- The browser process lost ---------------------------------------------------------------

TEST_F(EngineTest, ALostBrowserProcessBringsTheServicePageBackInANewEnvironment) {
  // The fake raises the process-failed and process-exited notifications in either order, and both
  // orders must lead to the same recovery.
  for (bool exit_first : {false, true}) {
    SCOPED_TRACE(exit_first ? "exit reported first" : "failure reported first");
    Program program;
    ASSERT_TRUE(program.wait_ready());
    ASSERT_TRUE(program.navigate(kServicePage, 1));
    // A popup, which goes with the browser process.
    ASSERT_TRUE(program.send({{"op", "new_window"},
                              {"uri", kService + "/pay"},
                              {"user", false},
                              {"width", 480},
                              {"height", 640},
                              {"id", 2}}));
    ASSERT_TRUE(program.wait_for("navigation_completed",
                                 [](const json& e) { return e["url"] == kService + "/pay"; }));
    // exit_first makes the fake report the exited process before the failure.
    ASSERT_TRUE(program.send({{"op", "process_failed"},
                              {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
                              {"exit_first", exit_first},
                              {"id", 3}}));
    // A second environment, made once the first's process was gone, with the same folder and
    // options; the window's view again, back on the page it showed.
    ASSERT_TRUE(wait_until([&] { return program.events("environment_created").size() == 2; }))
        << "no new environment";
    auto environments = program.events("environment");
    ASSERT_EQ(environments.size(), 2u);
    // The second environment reuses the first's data folder and scheme registrations.
    EXPECT_EQ(environments[1]["user_data_folder"], environments[0]["user_data_folder"]);
    EXPECT_EQ(environments[1]["schemes"], environments[0]["schemes"]);
    EXPECT_TRUE(program.events("environment_failed").empty());
    auto exited = program.wait_for("browser_process_exited");
    ASSERT_TRUE(exited);
    // Timestamps show the new environment was asked for only after the old process's exit was
    // reported.
    EXPECT_GT(program.events("environment").back()["ms"], (*exited)["ms"])
        << "the new environment was asked for before the old process had ended";
    auto back = program.wait_for(
        "navigation_completed",
        [&](const json& e) { return e["url"] == kServicePage && e["ms"] > (*exited)["ms"]; },
        30000);
    ASSERT_TRUE(back) << "the service page did not come back";
    EXPECT_EQ((*back)["success"], true);
    HWND main = main_window();
    ASSERT_TRUE(main);
    auto controller = program.last("controller_created");
    // The new controller is hosted in the same main window, not in a new one.
    EXPECT_EQ(controller["parent"], reinterpret_cast<uintptr_t>(main));
    EXPECT_FALSE(find_message_box(program.process().id()).window) << "the user was asked";
    EXPECT_TRUE(wait_until([] {
      return !FindWindowExW(nullptr, nullptr, shell::win::kPopupWindowClass, nullptr);
    })) << "a popup of the lost process stayed";
    // The new view works: its page scripts and its local content.
    auto scripts = program.events("script_added");
    // One page script per view: the original and the recreated one.
    EXPECT_EQ(scripts.size(), 2u);
    EXPECT_TRUE(program.events("closed_view_call").empty())
        << program.events("closed_view_call")[0];
  }
}

TEST_F(EngineTest, ABrowserProcessLostAgainSoonEndsWithAMessage) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(program.navigate(kServicePage, 1));
  for (int id : {2, 3}) {
    ASSERT_TRUE(program.send({{"op", "process_failed"},
                              {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
                              {"id", id}}));
    // After the first loss, waits for the program's own restore of the service page, which carries
    // no request id. A second loss before it would test something else.
    if (id == 2)
      ASSERT_TRUE(wait_until([&] {
        return matching(program, "navigation_completed", [](const json& e) {
                 return e["url"] == kServicePage && e["id"].is_null();
               }).size() == 1;
      }));
  }
  Dialog dialog;
  ASSERT_TRUE(wait_until([&] {
    dialog = find_message_box(program.process().id());
    return dialog.window && !dialog.text.empty();
  }));
  EXPECT_NE(dialog.text.find(L"重新打开栖禾小筑"), std::wstring::npos) << win::narrow(dialog.text);
  PostMessageW(dialog.window, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(program.process().wait(30000), std::optional<DWORD>(101));
  // The second loss makes no third environment; it only leads to the message and exit code 101.
  EXPECT_EQ(program.events("environment_created").size(), 2u);
}

}  // namespace
}  // namespace qv::wintest
