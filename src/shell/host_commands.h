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

// The system's ways out of the program (platform::open_url and friends), passed in.
struct OpenerOps {
  std::function<Result<void>(const std::string& url)> open_url;
  std::function<Result<void>(const std::string& path)> reveal_item_in_dir;
};

// A string argument of the request; none when it is absent or not a string.
using ArgLookup = std::function<std::optional<std::string>(std::string_view key)>;

// Admission first (the refusal text when it fails); then the area that answers the command:
// autostart (the app's LaunchAtLogin), opener (scope check, then the system), cheap app queries.
// Any other admitted command is not found.
CommandAnswer answer_command(App& app, const Sender& sender, std::string_view name,
                             const ArgLookup& arg, const OpenerOps& opener);

}  // namespace qv::shell
