// What the host answers to a page's command. The same on every engine: an engine's bridge only
// carries messages here and their answers back, having decided who the sender is. (Links that
// leave the page: core/new_window.h.)
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/permissions.h"
#include "core/result.h"
#include "shell/shell.h"

namespace qv::shell {

struct CommandAnswer {
  enum class Kind { kNone, kBool, kString, kFailure };
  Kind kind = Kind::kNone;
  bool flag = false;
  std::string text;

  static CommandAnswer none() { return {}; }
  static CommandAnswer of(bool b) { return {Kind::kBool, b, {}}; }
  static CommandAnswer of(std::string s) { return {Kind::kString, false, std::move(s)}; }
  static CommandAnswer failure(std::string s) { return {Kind::kFailure, false, std::move(s)}; }
  bool operator==(const CommandAnswer&) const = default;
};

// The opener: the system's ways out of the program, which the program's opener facility keeps
// in the app's state (qv::shell::Opener). Every address or file the shell hands to the system
// goes through it.
struct Opener {
  std::function<Result<void>(const std::string& url)> open_url;
  std::function<Result<void>(const std::string& path)> reveal_item_in_dir;
  // Where the system takes its time to show a file (a file manager asked over the bus), the form
  // that does not hold up the UI thread: `done` runs on it once the system has answered.
  using Done = std::function<void(Result<void>)>;
  std::function<void(const std::string& path, Done done)> reveal_item_in_dir_async = {};
  // Links clicked in the program's local pages that should open outside go to the system too.
  bool open_links_on_click = false;
};

// The app's opener at work for the shell's own uses (links that leave the window, the download
// bar's buttons); a failure when the program registered none.
Result<void> open_url(App& app, const std::string& url);
Result<void> reveal_item_in_dir(App& app, const std::string& path);

// A string argument of the request; none when it is absent or not a string.
using ArgLookup = std::function<std::optional<std::string>(std::string_view key)>;

// Admission first (the refusal text when it fails); then the area that answers the command:
// "autostart" (the app's LaunchAtLogin), "opener" (scope check, then the app's Opener), cheap
// app queries. Any other admitted command, and one whose service the program did not register,
// is not found.
CommandAnswer answer_command(App& app, const Sender& sender, std::string_view name,
                             const ArgLookup& arg);

// The same answers as answer_command, handed to `done`; with an asynchronous reveal among the
// opener's operations, a reveal is answered once the system has answered.
void answer_command_async(App& app, const Sender& sender, std::string_view name,
                          const ArgLookup& arg, std::function<void(CommandAnswer)> done);

// A navigation the engine asks about, as far as links are concerned.
struct LinkRequest {
  bool new_window = false;  // target=_blank, window.open and the like
  bool link_click = false;  // a link followed in the page
  int button = 0;           // 1 primary, 2 middle, 3 secondary; 0 without a mouse
  bool ctrl = false, shift = false, alt = false, meta = false;
  bool user_gesture = false;
  std::string url;
};

enum class LinkChoice {
  kDefault,      // the engine goes on: the window navigates
  kOpenOutside,  // the window stays; `url` goes to the default handler
  kDrop,         // the window stays; nothing opens
};

struct LinkDecision {
  LinkChoice choice = LinkChoice::kDefault;
  std::string url;
};

// A new window, or a link clicked with Ctrl/Shift or the middle button, never navigates the
// window and never opens one of ours: it opens outside when the user chose it (a gesture, no
// Alt/Meta) and the opener's scope admits the address, otherwise nothing happens. Everything
// else is the engine's default.
LinkDecision decide_link(const PermissionData& permissions, const LinkRequest& request);

}  // namespace qv::shell
