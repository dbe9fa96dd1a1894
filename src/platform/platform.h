// Services of the operating system that the program uses, one implementation file per platform
// (*_posix.cpp / *_linux.cpp, *_win.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/icon.h"
#include "core/launch_at_login.h"
#include "core/launch_at_login_xdg.h"
#include "core/result.h"

namespace qv::platform {

// Runs `work` on a new thread with the given stack size and waits for it to finish.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

// The application's default window icon at the system's large-icon size, or none.
std::optional<Icon> load_default_window_icon();

// Full path of the running executable.
Result<std::string> executable_path();

// Launch at login for the running executable, stored the platform's own way.
Result<std::unique_ptr<LaunchAtLogin>> make_launch_at_login(const AppContext& context,
                                                            const std::string& executable);

// The real file system for the small files the program keeps (atomic replacement).
std::shared_ptr<xdg::FileSystem> make_file_system();

// Hands a URL to the system's default handler.
Result<void> open_url(const std::string& url);
// Shows a file in its folder in the system's file manager.
Result<void> reveal_item_in_dir(const std::string& path);
// The same without holding up the UI thread: `done` runs on it once the system has answered
// (Linux, where the file manager is asked over the session bus).
using RevealDone = std::function<void(Result<void>)>;
void reveal_item_in_dir_async(const std::string& path, RevealDone done);

}  // namespace qv::platform
