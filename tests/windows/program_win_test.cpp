// The Windows program as a user meets it, under Wine: real processes, the real hand-over, the
// tray icon's messages and menu, and the exit codes.
#include <windows.h>
// The system headers below need windows.h before them.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <fstream>

#include "core/handover.h"
#include "core/launch_at_login_registry.h"
#include "program_fixture.h"
#include "shell/win/win_parts.h"
#include "win_test_util.h"

namespace qv::wintest {
namespace {

const std::wstring kIdentifier = L"com.pinecourt.quorvale";

std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<std::string> read_lines(const std::wstring& path) {
  std::vector<std::string> lines;
  std::ifstream in(path.c_str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The Run entry the program wrote, or nothing.
std::optional<std::wstring> run_entry(HKEY hive) {
  wchar_t data[2048];
  DWORD size = sizeof(data), type = 0;
  if (RegGetValueW(hive, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", kTitle, RRF_RT_ANY,
                   &type, data, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}

bool revealed(HWND w) { return IsWindowVisible(w) && !IsIconic(w) && GetForegroundWindow() == w; }

HWND handover_window() {
  return FindWindowW((kIdentifier + L"-sic").c_str(), (kIdentifier + L"-siw").c_str());
}

// Whether the notification area holds the program's icon: only an icon it holds can be modified.
bool icon_shown(HWND tray) {
  NOTIFYICONDATAW probe{};
  probe.cbSize = sizeof(probe);
  probe.hWnd = tray;
  probe.uID = shell::win::kTrayIconId;
  return Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE;
}

// Every window of a process: its top-level windows and its message-only ones.
std::vector<HWND> windows_of_process(DWORD process) {
  struct Search {
    DWORD process;
    std::vector<HWND> found;
  } search{process, {}};
  auto take = [](HWND w, LPARAM data) -> BOOL {
    auto* s = reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == s->process) s->found.push_back(w);
    return TRUE;
  };
  EnumWindows(take, reinterpret_cast<LPARAM>(&search));
  for (HWND w = nullptr; (w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr));)
    take(w, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

class ProgramTest : public ProgramDesktopTest {
 protected:
  void SetUp() override {
    program_ = windows_path(QV_PROGRAM);
    test_program_ = windows_path(QV_TEST_PROGRAM);
    peer_ = windows_path(QV_HANDOVER_PEER);
    ASSERT_FALSE(program_.empty());
    ASSERT_FALSE(test_program_.empty());
    ProgramDesktopTest::SetUp();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    log_ = std::wstring(temp) + L"qv-handover-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    DeleteFileW(log_.c_str());
  }
  void TearDown() override {
    DeleteFileW(log_.c_str());
    ProgramDesktopTest::TearDown();
  }

  // Starts the first instance and waits until its Setup hook has built the tray icon.
  Process start_first() {
    SetEnvironmentVariableW(L"QV_TEST_HANDOVER_LOG", log_.c_str());
    Process first(test_program_, L"");
    SetEnvironmentVariableW(L"QV_TEST_HANDOVER_LOG", nullptr);
    EXPECT_TRUE(first.started());
    EXPECT_TRUE(wait_until([] { return main_window() && tray_window(); }))
        << "the program's window and tray icon did not appear";
    return first;
  }

  std::wstring program_, test_program_, peer_, log_;
};

TEST_F(ProgramTest, SecondLaunchHandsOverAndRevealsTheFirstInstancesWindow) {
  Process first = start_first();
  HWND main = main_window();
  ASSERT_TRUE(main);
  OtherWindow other;

  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"hidden by closing",
       [&] {
         PostMessageW(main, WM_CLOSE, 0, 0);
         ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }));
       }},
      {"minimised",
       [&] {
         ShowWindow(main, SW_MINIMIZE);
         ASSERT_TRUE(wait_until([&] { return IsIconic(main); }));
       }},
      {"hidden while minimised",
       [&] {
         ShowWindow(main, SW_MINIMIZE);
         ASSERT_TRUE(wait_until([&] { return IsIconic(main); }));
         PostMessageW(main, WM_CLOSE, 0, 0);
         ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }));
       }},
      {"behind another window", [&] { ASSERT_TRUE(other.take_foreground()); }},
  };
  size_t launches = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ASSERT_FALSE(revealed(main));
    // An argument with "|" and one in Chinese; a working directory of its own.
    Process second(program_, L"\"a|b\" 栖禾 \"x y\"", L"C:\\windows");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(30000), std::optional<DWORD>(0));
    ++launches;
    EXPECT_TRUE(wait_until([&] { return revealed(main); }, 10000))
        << "visible " << IsWindowVisible(main) << " iconic " << IsIconic(main);
    EXPECT_TRUE(first.running());
  }

  // The first instance received exactly what each second launch had: its directory and its
  // command line, element 0 as written.
  auto lines = read_lines(log_);
  ASSERT_EQ(lines.size(), launches);
  const std::string exe = win::narrow(program_);
  const std::string expected =
      std::string("C:\\windows") + '\0' + exe + '\0' + "a|b" + '\0' + "栖禾" + '\0' + "x y";
  for (const auto& line : lines) EXPECT_EQ(unhex(line), expected);
}

TEST_F(ProgramTest, TrayIconDoubleClickRevealsAndItsMenuItemsAct) {
  Process first = start_first();
  HWND main = main_window(), tray = tray_window();
  ASSERT_TRUE(main && tray);

  // Any button's double click reveals; single clicks do nothing.
  for (UINT dbl : {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK}) {
    PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }));
    for (UINT click : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE})
      SendMessageW(tray, shell::win::kTrayCallback, shell::win::kTrayIconId, click);
    EXPECT_FALSE(IsWindowVisible(main));
    PostMessageW(tray, shell::win::kTrayCallback, shell::win::kTrayIconId, dbl);
    EXPECT_TRUE(wait_until([&] { return revealed(main); }, 10000)) << dbl;
  }

  // The menu opens on right-button release; the keys choose an item: show, autostart, quit.
  auto choose = [&](int downs) {
    PostMessageW(tray, shell::win::kTrayCallback, shell::win::kTrayIconId, WM_RBUTTONDOWN);
    PostMessageW(tray, shell::win::kTrayCallback, shell::win::kTrayIconId, WM_RBUTTONUP);
    for (int i = 0; i < downs; ++i) PostMessageW(tray, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(tray, WM_KEYDOWN, VK_RETURN, 0);
  };

  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }));
  choose(1);
  EXPECT_TRUE(wait_until([&] { return revealed(main); }, 10000)) << "show";

  // Start-up switched launch at login on: with Wine's administrator token, machine-wide.
  const std::wstring expected_entry = L"\"" + test_program_ + L"\" ";
  ASSERT_EQ(run_entry(HKEY_LOCAL_MACHINE), std::optional<std::wstring>(expected_entry));
  choose(2);
  EXPECT_TRUE(wait_until([] { return !run_entry(HKEY_LOCAL_MACHINE); }, 10000)) << "disable";
  choose(2);
  EXPECT_TRUE(wait_until([&] { return run_entry(HKEY_LOCAL_MACHINE) == expected_entry; }, 10000))
      << "enable";

  choose(3);
  EXPECT_EQ(first.wait(30000), std::optional<DWORD>(0)) << "quit";
  EXPECT_FALSE(main_window());
}

TEST_F(ProgramTest, SecondLaunchEndsWithZeroWhenTheFirstHasNoWindowOrNeverAnswers) {
  ASSERT_FALSE(peer_.empty());
  struct Case {
    const wchar_t* mode;
    double min_seconds, max_seconds;
  } cases[] = {
      {L"mutex", 0.9, 15},  // 40 looks, 25 ms apart
      {L"hung", 9.5, 40},   // the send's 10 s limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::narrow(c.mode));
    Process peer(peer_, std::wstring(c.mode) + L" " + kIdentifier);
    ASSERT_TRUE(peer.started());
    ASSERT_TRUE(wait_until([&] {
      win::OwnedHandle m(OpenMutexW(SYNCHRONIZE, FALSE, (kIdentifier + L"-sim").c_str()));
      return static_cast<bool>(m) &&
             (std::wstring(c.mode) == L"mutex" ||
              FindWindowW((kIdentifier + L"-sic").c_str(), (kIdentifier + L"-siw").c_str()));
    }));
    const auto start = Clock::now();
    Process second(program_, L"");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(60000), std::optional<DWORD>(0));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(seconds, c.min_seconds);
    EXPECT_LE(seconds, c.max_seconds);
    // It started nothing of its own.
    EXPECT_FALSE(main_window());
    EXPECT_FALSE(tray_window());
  }
}

// Top-level windows of any process with this class and title (hidden ones too).
std::vector<HWND> windows_of(const wchar_t* window_class, const wchar_t* title) {
  struct Search {
    const wchar_t *window_class, *title;
    std::vector<HWND> found;
  } search{window_class, title, {}};
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t name[256] = {}, text[256] = {};
        GetClassNameW(w, name, 256);
        GetWindowTextW(w, text, 256);
        if (std::wstring(name) == s->window_class && std::wstring(text) == s->title)
          s->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST_F(ProgramTest, TwentyLaunchesAtOnceLeaveOneInstance) {
  std::vector<Process> launches;
  launches.reserve(20);
  for (int i = 0; i < 20; ++i) launches.emplace_back(program_, L"");
  for (const auto& p : launches) ASSERT_TRUE(p.started());
  auto ended = [&] {
    return std::count_if(launches.begin(), launches.end(),
                         [](const Process& p) { return !p.running(); });
  };
  ASSERT_TRUE(wait_until([&] { return ended() >= 19; }, 120000)) << ended() << " ended";
  pump_for(2000);  // and no other one ends later

  std::vector<DWORD> codes;
  Process* survivor = nullptr;
  for (auto& p : launches) {
    if (p.running())
      survivor = &p;
    else
      codes.push_back(p.wait(0).value_or(259));
  }
  EXPECT_EQ(codes, std::vector<DWORD>(19, 0));
  ASSERT_NE(survivor, nullptr);
  ASSERT_TRUE(wait_until([] { return main_window() && tray_window(); }));
  pump_for(1000);
  EXPECT_EQ(windows_of(shell::win::kWindowClass, kTitle).size(), 1u);
  EXPECT_EQ(windows_of(shell::win::kTrayWindowClass, L"main-tray").size(), 1u);
  DWORD owner = 0;
  GetWindowThreadProcessId(main_window(), &owner);
  EXPECT_EQ(owner, survivor->id());

  // The one left is whole: its tray menu's quit ends it with 0.
  choose_quit(tray_window());
  EXPECT_EQ(survivor->wait(30000), std::optional<DWORD>(0));
}

TEST_F(ProgramTest, CloseMessagesToItsWindowsLeaveTheProgramWhole) {
  Process first = start_first();
  HWND main = main_window(), tray = tray_window(), handover = handover_window();
  ASSERT_TRUE(main && tray && handover);
  ASSERT_TRUE(wait_until([&] { return icon_shown(tray); }, 10000));

  // What taskkill without /F does, and more: a close message to every window of the process.
  const auto windows = windows_of_process(first.id());
  for (HWND w : {main, tray, handover})
    EXPECT_NE(std::find(windows.begin(), windows.end(), w), windows.end());
  for (HWND w : windows) PostMessageW(w, WM_CLOSE, 0, 0);
  pump_for(2000);

  ASSERT_TRUE(first.running());
  EXPECT_TRUE(IsWindow(tray));
  EXPECT_TRUE(icon_shown(tray));
  EXPECT_EQ(handover_window(), handover);
  EXPECT_FALSE(IsWindowVisible(main));  // closing the main window hides it

  Process second(program_, L"");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(30000), std::optional<DWORD>(0));
  EXPECT_TRUE(wait_until([&] { return revealed(main); }, 10000));

  choose_quit(tray);
  EXPECT_EQ(first.wait(30000), std::optional<DWORD>(0)) << "quit";
}

TEST_F(ProgramTest, RefusedTrayIconIsOfferedAgainWhileTheWindowAndHandOverWork) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring refuse =
      std::wstring(temp) + L"qv-refuse-tray-" + std::to_wstring(GetCurrentProcessId());
  auto refuse_from_now = [&] {
    std::ofstream(win::narrow(refuse)).put('1');
    ASSERT_NE(GetFileAttributesW(refuse.c_str()), INVALID_FILE_ATTRIBUTES);
  };
  refuse_from_now();
  SetEnvironmentVariableW(L"QV_TEST_REFUSE_TRAY_WHILE", refuse.c_str());
  Process first = start_first();
  SetEnvironmentVariableW(L"QV_TEST_REFUSE_TRAY_WHILE", nullptr);
  HWND main = main_window(), tray = tray_window();
  ASSERT_TRUE(main && tray);

  // Refused at start and by at least one more offer: the program runs on without its icon.
  pump_for(3000);
  ASSERT_TRUE(first.running());
  EXPECT_FALSE(icon_shown(tray));
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }));
  Process second(program_, L"");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(30000), std::optional<DWORD>(0));
  EXPECT_TRUE(wait_until([&] { return revealed(main); }, 10000));

  // The notification area comes up: the next offer puts the icon there.
  DeleteFileW(refuse.c_str());
  EXPECT_TRUE(wait_until([&] { return icon_shown(tray); }, 15000));

  // The taskbar restarts and is not ready at once: refused on "TaskbarCreated", offered again.
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof(gone);
  gone.hWnd = tray;
  gone.uID = shell::win::kTrayIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
  refuse_from_now();
  PostMessageW(tray, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  pump_for(1000);
  EXPECT_FALSE(icon_shown(tray));
  DeleteFileW(refuse.c_str());
  EXPECT_TRUE(wait_until([&] { return icon_shown(tray); }, 15000));

  choose_quit(tray);
  EXPECT_EQ(first.wait(30000), std::optional<DWORD>(0)) << "quit";
}

TEST_F(ProgramTest, FailedSetupEndsWith101) {
  SetEnvironmentVariableW(L"QV_TEST_FAIL_SETUP", L"1");
  Process program(test_program_, L"");
  SetEnvironmentVariableW(L"QV_TEST_FAIL_SETUP", nullptr);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait(30000), std::optional<DWORD>(101));
}

}  // namespace
}  // namespace qv::wintest
