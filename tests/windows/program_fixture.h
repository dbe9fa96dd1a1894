// What every test that starts the program needs around it.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include "core/single_instance.h"
#include "platform/win_owners.h"
#include "shell/win/win_parts.h"
#include "win_test_util.h"

namespace qv::wintest {

inline constexpr const wchar_t* kTitle = L"栖禾小筑";

// The program's main window, found as the desktop finds it: by class and title.
inline HWND main_window() { return FindWindowW(shell::win::kWindowClass, kTitle); }

// The tray icon's message window.
inline HWND tray_window() { return FindWindowW(shell::win::kTrayWindowClass, L"main-tray"); }

// Opens the tray menu and chooses its quit item.
inline void choose_quit(HWND tray) {
  PostMessageW(tray, shell::win::kTrayCallback, shell::win::kTrayIconId, WM_RBUTTONDOWN);
  PostMessageW(tray, shell::win::kTrayCallback, shell::win::kTrayIconId, WM_RBUTTONUP);
  for (int i = 0; i < 3; ++i) PostMessageW(tray, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(tray, WM_KEYDOWN, VK_RETURN, 0);
}

// Launch at login off in both hives, as the tests find it and leave it: the program switches it
// on at its first start, and an entry left behind would start a test program with the prefix.
inline void remove_run_entries() {
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    RegDeleteKeyValueW(hive, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", kTitle);
}

// The first instance's mutex: held from its start to its very end, after its window is gone.
inline bool instance_running() {
  const std::wstring name = win::wide(single_instance::names_for("com.pinecourt.quorvale").mutex);
  win::OwnedHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
  return static_cast<bool>(mutex);
}

// A test of the program starts on a desktop without it: an earlier test's program, even one
// still ending after its window went, would take this one's launch as a second and end it. It
// starts with launch at login off, so the program's setup switches it on.
class ProgramDesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(main_window(), nullptr) << "a program of an earlier test is still running";
    ASSERT_TRUE(wait_until([] { return !instance_running(); }, 30000))
        << "a program of an earlier test is still ending";
    remove_run_entries();
  }
  void TearDown() override { remove_run_entries(); }
};

}  // namespace qv::wintest
