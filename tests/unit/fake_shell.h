// An in-memory shell that records what the program asked of it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/launch_at_login.h"
#include "shell/shell.h"

namespace qv::test {

// Every call the program makes, in order, as text: "main.show", "tray.create main-tray", ...
using Log = std::vector<std::string>;

class FakeWindow final : public shell::Window {
 public:
  FakeWindow(std::string label, Log& log) : label_(std::move(label)), log_(log) {}
  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<void> hide() override;
  Result<void> minimize() override;
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  bool is_active() const override { return focused; }
  void request_attention() override;
  void on_window_event(shell::WindowEventHandler handler) override;
  shell::WebView* webview() override { return view; }
  // Logged; answered with `lets_go`, or kept in `question` when that is unset (the user has not
  // answered yet).
  void ask_to_leave(std::function<void(bool)> left) override;

  // Sends a window event through the attached handlers; returns whether the close was prevented.
  bool send(shell::WindowEventKind kind);

  bool visible = true, minimized = false, focused = false;
  bool fail_ops = false;  // every operation reports a failure (its effect still happens)
  std::optional<bool> lets_go = true;
  std::function<void(bool)> question;
  // None unless a case gives the window one.
  shell::WebView* view = nullptr;
  std::vector<shell::WindowEventHandler> handlers;

 private:
  std::string label_;
  Log& log_;
};

class FakeTray final : public shell::Tray {
 public:
  FakeTray(shell::App& app, shell::TraySpec spec, Log& log)
      : spec(std::move(spec)), app_(app), log_(log) {}
  const std::string& id() const override { return spec.id; }
  shell::App& app() override { return app_; }
  void set_checked(std::string_view item_id, bool checked) override;
  bool host_present() const override { return host; }
  // Kept, not logged: every reveal and focus takes attention back.
  void set_attention(bool wanted) override { attention = wanted; }

  // A host that shows the icon appearing or going.
  void set_host(bool present);

  // A user activating a menu item: the native mark flips first, as a menu does.
  void activate(const std::string& item_id);

  shell::TraySpec spec;
  std::map<std::string, bool, std::less<>> marks;
  bool host = true;
  bool attention = false;

 private:
  shell::App& app_;
  Log& log_;
};

class FakeLaunchAtLogin final : public LaunchAtLogin {
 public:
  explicit FakeLaunchAtLogin(Log& log) : log_(log) {}
  Result<bool> is_enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;

  bool enabled = false;
  bool fail_query = false, fail_write = false;

 private:
  Log& log_;
};

class FakeApp final : public shell::App {
 public:
  FakeApp(std::shared_ptr<const AppContext> context, Log& log)
      : App(std::move(context)), log(log) {}

  std::shared_ptr<shell::Window> get_window(std::string_view label) override;
  void request_exit(int code) override;
  // The user's quit, told apart from a plain exit request.
  void request_quit(int code) override { log.push_back("quit " + std::to_string(code)); }
  void post(std::function<void()> task) override { task(); }
  Result<std::unique_ptr<shell::Tray>> make_tray(shell::TraySpec spec) override;
  int run(shell::RunEventHandler handler) override;
  Result<void> create_window(const WindowConfig& config) override {
    add_window(config.label);
    return {};
  }

  FakeWindow& add_window(const std::string& label);
  FakeTray* tray() { return static_cast<FakeTray*>(tray_by_id("main-tray")); }

  Log& log;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
  std::optional<int> exit_code;
  bool fail_tray = false;
  shell::SetupHook setup;  // run by run()
};

}  // namespace qv::test
