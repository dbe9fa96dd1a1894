// The host's strips by keyboard and screen reader, under Wine, against the fake WebView2 engine
// (fake_webview2/), with real input (SendInput): a strip is named by its text for assistive
// technologies (read through UI Automation where Wine has it, and Active Accessibility), its
// buttons take no click for their first half second and never come up under the pointer, F6
// and Tab reach its buttons in screen order, and Esc refuses and gives the focus back to the view.
#include <gtest/gtest.h>
#include <oleacc.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fake_program.h"
#include "program_fixture.h"
#include "shell/win/permission_prompt_win.h"
#include "shell/win/webview2.h"
#include "win_test_util.h"

namespace qv::wintest {
namespace {

using json = nlohmann::json;

const std::string kServicePage = "https://127.0.0.1:8443/account";
constexpr int kLocation = COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION;

std::wstring text_of(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

struct Prompt {
  HWND strip = nullptr;
  HWND allow = nullptr;
  HWND deny = nullptr;
  std::wstring question;
};

std::optional<Prompt> find_prompt() {
  HWND main = main_window();
  HWND strip =
      main ? FindWindowExW(main, nullptr, shell::win::kPermissionPromptClass, nullptr) : nullptr;
  if (!strip || !IsWindowVisible(strip)) return std::nullopt;
  Prompt p;
  p.strip = strip;
  for (HWND c = GetWindow(strip, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[16] = {};
    GetClassNameW(c, cls, 16);
    const std::wstring text = text_of(c);
    if (_wcsicmp(cls, L"Static") == 0) p.question = text;
    if (text == L"允许") p.allow = c;
    if (text == L"拒绝") p.deny = c;
  }
  if (!p.allow || !p.deny) return std::nullopt;
  return p;
}

RECT rect_of(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

void click_at(POINT at) {
  SetCursorPos(at.x, at.y);
  INPUT clicks[2]{};
  clicks[0].type = INPUT_MOUSE;
  clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  clicks[1].type = INPUT_MOUSE;
  clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, clicks, sizeof(INPUT));
}

void key(WORD vk, bool shift = false) {
  INPUT keys[4]{};
  int n = 0;
  auto put = [&](WORD k, bool up) {
    keys[n].type = INPUT_KEYBOARD;
    keys[n].ki.wVk = k;
    keys[n].ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    ++n;
  };
  if (shift) put(VK_SHIFT, false);
  put(vk, false);
  put(vk, true);
  if (shift) put(VK_SHIFT, true);
  SendInput(n, keys, sizeof(INPUT));
}

// The keyboard focus of the program's UI thread.
HWND program_focus(HWND main) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// The strip's name as Active Accessibility reads it; none where the system gives no accessible
// object for it (Wine 8 answers E_NOINTERFACE).
std::optional<std::wstring> msaa_name(HWND window) {
  IAccessible* accessible = nullptr;
  HRESULT hr = AccessibleObjectFromWindow(window, OBJID_CLIENT, IID_IAccessible,
                                          reinterpret_cast<void**>(&accessible));
  if (FAILED(hr) || !accessible) {
    std::fprintf(stderr, "no accessible object for the strip (%08lx)\n", hr);
    return std::nullopt;
  }
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  std::optional<std::wstring> out;
  if (SUCCEEDED(accessible->get_accName(self, &name))) out = name ? name : L"";
  SysFreeString(name);
  accessible->Release();
  return out;
}

// The strip's name as UI Automation reads it; none where the system cannot say (Wine 8's
// UiaNodeFromHandle answers E_NOTIMPL).
std::optional<std::wstring> uia_name(HWND window) {
  using Node = void*;
  using FromHandle = HRESULT(WINAPI*)(HWND, Node*);
  using Property = HRESULT(WINAPI*)(Node, int, VARIANT*);
  using Release = BOOL(WINAPI*)(Node);
  HMODULE uia = LoadLibraryW(L"uiautomationcore.dll");
  if (!uia) return std::nullopt;
  auto from_handle = reinterpret_cast<FromHandle>(
      reinterpret_cast<void*>(GetProcAddress(uia, "UiaNodeFromHandle")));
  auto property = reinterpret_cast<Property>(
      reinterpret_cast<void*>(GetProcAddress(uia, "UiaGetPropertyValue")));
  auto release =
      reinterpret_cast<Release>(reinterpret_cast<void*>(GetProcAddress(uia, "UiaNodeRelease")));
  std::optional<std::wstring> out;
  Node node = nullptr;
  const HRESULT hr = from_handle ? from_handle(window, &node) : E_NOTIMPL;
  if (property && release && SUCCEEDED(hr) && node) {
    constexpr int kNameProperty = 30005;  // UIA_NamePropertyId
    VARIANT value{};
    if (SUCCEEDED(property(node, kNameProperty, &value)) && value.vt == VT_BSTR)
      out = value.bstrVal ? value.bstrVal : L"";
    VariantClear(&value);
    release(node);
  } else {
    std::fprintf(stderr, "UI Automation gives no node for the strip (%08lx)\n", hr);
  }
  FreeLibrary(uia);
  return out;
}

using StripsTest = ProgramDesktopTest;

TEST_F(StripsTest, APromptIsNamedByItsTextAndTakesNoClickForHalfASecondNorUnderThePointer) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Program program;
  ASSERT_TRUE(program.wait_ready());
  HWND main = main_window();
  ASSERT_TRUE(main);
  SetForegroundWindow(main);
  // The pointer rests where the strip's buttons come: at the top right of the window's page.
  RECT client{};
  GetClientRect(main, &client);
  POINT pointer{client.right - 60, 20};
  ClientToScreen(main, &pointer);
  // Wine's X driver may still report where an earlier test left the pointer: placed again until
  // it stays put.
  ASSERT_TRUE(wait_until([&] {
    SetCursorPos(pointer.x, pointer.y);
    pump_for(200);
    POINT now{};
    return GetCursorPos(&now) && now.x == pointer.x && now.y == pointer.y;
  }));

  ASSERT_TRUE(program.ask(1, kServicePage, kLocation));
  std::optional<Prompt> prompt;
  ASSERT_TRUE(wait_until([&] { return (prompt = find_prompt()).has_value(); }));
  const DWORD shown = GetTickCount();
  for (HWND b : {prompt->allow, prompt->deny}) {
    RECT r = rect_of(b);
    EXPECT_FALSE(PtInRect(&r, pointer)) << "a button came up under the pointer";
  }
  // A real click on 允许 straight away is not an answer.
  const bool early = !IsWindowEnabled(prompt->allow);
  RECT allow = rect_of(prompt->allow);
  click_at({(allow.left + allow.right) / 2, (allow.top + allow.bottom) / 2});
  pump_for(100);
  const DWORD after = GetTickCount() - shown;
  std::fprintf(stderr, "the click came %lu ms after the strip showed\n", after);
  if (after < 400) {
    EXPECT_TRUE(early) << "the buttons take input at once";
    EXPECT_TRUE(program.events("permission_decision").empty()) << "answered by an early click";
  }
  ASSERT_TRUE(wait_until([&] { return IsWindowEnabled(prompt->allow) != FALSE; }, 3000));

  // The strip's name is its text: its window text, which the system's accessibility proxies
  // report as its name, read through them where the system can.
  EXPECT_EQ(text_of(prompt->strip), prompt->question);
  if (auto name = msaa_name(prompt->strip)) EXPECT_EQ(*name, prompt->question);
  if (auto name = uia_name(prompt->strip)) EXPECT_EQ(*name, prompt->question);
  EXPECT_TRUE(program.events("permission_decision").empty());
  // Once the buttons take input, the same real click answers.
  allow = rect_of(prompt->allow);
  click_at({(allow.left + allow.right) / 2, (allow.top + allow.bottom) / 2});
  auto decision = program.wait_for("permission_decision", 1);
  ASSERT_TRUE(decision);
  EXPECT_EQ((*decision)["state"], "allow") << decision->dump();
  CoUninitialize();
}

TEST_F(StripsTest, F6AndTabReachThePromptsButtonsAndEscRefusesAndGivesTheFocusBack) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  HWND main = main_window();
  ASSERT_TRUE(main);
  SetForegroundWindow(main);
  ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == main; }, 5000));
  // The pointer well away from where the buttons come.
  RECT client{};
  GetClientRect(main, &client);
  POINT away{client.right / 2, client.bottom - 40};
  ClientToScreen(main, &away);
  SetCursorPos(away.x, away.y);
  ASSERT_TRUE(program.ask(1, kServicePage, kLocation));
  std::optional<Prompt> prompt;
  ASSERT_TRUE(wait_until([&] { return (prompt = find_prompt()).has_value(); }));
  // Unasked, the focus stays with the page.
  EXPECT_NE(program_focus(main), prompt->allow);
  EXPECT_NE(program_focus(main), prompt->deny);
  ASSERT_TRUE(wait_until([&] { return IsWindowEnabled(prompt->allow) != FALSE; }, 3000));
  const size_t focused_before = program.events("move_focus").size();

  // F6 in the page reaches the engine, which hands it to the host.
  ASSERT_TRUE(program.send({{"op", "accelerator"}, {"key", VK_F6}, {"kind", 0}, {"id", 7}}));
  auto f6 = program.wait_for("accelerator_key", [](const json& e) { return e["id"] == 7; });
  ASSERT_TRUE(f6);
  EXPECT_EQ((*f6)["handled"], true);
  EXPECT_TRUE(wait_until([&] { return program_focus(main) == prompt->allow; }, 3000))
      << "F6 goes to the strip's first button";
  // A real F6 from there goes round to the window (its view), and one more back to the strip.
  key(VK_F6);
  EXPECT_TRUE(wait_until([&] { return program_focus(main) == main; }, 3000));
  key(VK_F6, true);
  EXPECT_TRUE(wait_until([&] { return program_focus(main) == prompt->allow; }, 3000))
      << "Shift+F6 from the view: the strip";
  key(VK_TAB);
  EXPECT_TRUE(wait_until([&] { return program_focus(main) == prompt->deny; }, 3000))
      << "Tab: the next button on screen";
  key(VK_TAB, true);
  EXPECT_TRUE(wait_until([&] { return program_focus(main) == prompt->allow; }, 3000))
      << "Shift+Tab: back";
  key(VK_ESCAPE);
  auto decision = program.wait_for("permission_decision", 1);
  ASSERT_TRUE(decision);
  EXPECT_EQ((*decision)["state"], "deny") << decision->dump();
  EXPECT_TRUE(wait_until([] { return !find_prompt(); }));
  // The focus is the window's again, which hands it to the view.
  EXPECT_TRUE(wait_until([&] { return program_focus(main) == main; }, 3000));
  EXPECT_TRUE(
      wait_until([&] { return program.events("move_focus").size() > focused_before; }, 3000))
      << "the view was given the focus";
}

}  // namespace
}  // namespace qv::wintest
