// The program's own callbacks: what happens on tray, window, page-load and hand-over events.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "shell/shell.h"

namespace qv::app {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kTrayId = "main-tray";

// Shows, un-minimises and focuses the window `main`; every failure is ignored.
void reveal_main_window(shell::App& app);

// A notification of the service is on the desktop: unless `main` is in front (shown, not
// minimised, active), the tray asks for the user's attention, and a minimised `main` its taskbar
// button too, until the user brings `main` forward (reveal_main_window or its focus).
void ask_for_attention(shell::App& app);

// Turns every close request of `main` into hiding it, or into minimising it while nothing on
// the desktop shows the tray icon.
void attach_close_to_tray(shell::App& app);

// What the program says on stderr the first time it minimises instead of hiding.
inline constexpr const char* kNoTrayHostNotice =
    "栖禾小筑：桌面上没有显示托盘图标的地方（状态通知区或系统托盘），关闭窗口时改为最小化，"
    "可从任务栏找回窗口，或再次启动栖禾小筑。\n";

// Run once when the event loop is ready, after `main` exists.
Result<void> setup_hook(shell::App& app);

void tray_menu_handler(shell::App& app, const std::string& item_id);
void tray_icon_handler(shell::Tray& tray, const shell::TrayEvent& event);

// A later launch handed over: the running instance brings its window forward.
void handover_handler(shell::App& app, std::vector<std::string> args, std::string cwd);

// Hands the navigation capsule script to the view on every page-load notification.
void page_load_hook(shell::WebView& view, const shell::PageLoad& load);

}  // namespace qv::app
