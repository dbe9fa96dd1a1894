// What every test that starts the program needs around it.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include "shell/win/win_parts.h"

namespace qv::wintest {

inline constexpr const wchar_t* kTitle = L"栖禾小筑";

// The program's main window, found as the desktop finds it: by class and title.
inline HWND main_window() { return FindWindowW(shell::win::kWindowClass, kTitle); }

// Launch at login off in both hives, as the tests find it and leave it: the program switches it
// on at its first start, and an entry left behind would start a test program with the prefix.
inline void remove_run_entries() {
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    RegDeleteKeyValueW(hive, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", kTitle);
}

// A test of the program starts on a desktop without it: the window of an earlier test's program
// would answer in this one's place.
class ProgramDesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(main_window(), nullptr) << "a program of an earlier test is still running";
  }
  void TearDown() override { remove_run_entries(); }
};

}  // namespace qv::wintest
