// The program's own callbacks: what happens on tray, window, page-load and second-launch events.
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

// Turns every close request of `main` into hiding it.
void attach_close_to_tray(shell::App& app);

// Run once when the event loop is ready, after `main` exists.
Result<void> setup_hook(shell::App& app);

void tray_menu_handler(shell::App& app, const std::string& item_id);
void tray_icon_handler(shell::Tray& tray, const shell::TrayEvent& event);

void second_launch_handler(shell::App& app, std::vector<std::string> args, std::string cwd);

// Hands the navigation capsule script to the view on every page-load notification.
void page_load_hook(shell::WebView& view, const shell::PageLoad& load);

}  // namespace qv::app
