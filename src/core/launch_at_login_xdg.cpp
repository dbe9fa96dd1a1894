/*
 * Builds and reads XDG autostart desktop entries for launching at login. launch_at_login_entry
 * writes the group header with Name, Exec and TryExec lines. Its Exec value is built by quoting
 * each argument, doubling percent signs and then applying the string-value escapes.
 * LaunchAtLoginEntry works only through the FileSystem interface: enable writes that text
 * atomically, disable removes the file, and is_enabled reads it back and asks entry_switched_off
 * whether Hidden or X-GNOME-Autostart-enabled turns it off.
 */
#include "core/launch_at_login_xdg.h"

namespace qv::xdg {
namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Boolean values as the desktop-entry readers take them.
bool is_true(std::string_view v) { return v == "true" || v == "1"; }
bool is_false(std::string_view v) { return v == "false" || v == "0"; }

// One argument inside double quotes, with the four characters that stay special there escaped.
std::string quote_argument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::optional<std::string> launch_at_login_dir(std::optional<std::string> xdg_config_home,
                                               std::optional<std::string> home) {
  // An empty or relative XDG_CONFIG_HOME falls through to HOME: "config" with HOME "/home/u" gives
  // "/home/u/.config/autostart".
  if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/')
    return *xdg_config_home + "/autostart";
  if (home && !home->empty() && home->front() == '/') return *home + "/.config/autostart";
  return std::nullopt;
}

std::string escape_value(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Only a space at the very start becomes \s, so " a" is written "\sa" while "a b" stays "a
        // b".
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string exec_value(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line.push_back(' ');
    line += quote_argument(arg);
  }
  // A literal percent sign is written twice so that it is not read as a field code.
  std::string with_percent;
  // Doubling happens after quoting and before escape_value, so an argument "50%" appears as "50%%"
  // inside its quotes.
  for (char c : line) {
    with_percent.push_back(c);
    if (c == '%') with_percent.push_back('%');
  }
  // Escaping last doubles the backslashes that quoting added: the argument a"b quotes to "a\"b"
  // and is written "a\\"b".
  return escape_value(with_percent);
}

std::string launch_at_login_entry(std::string_view name, const std::string& executable) {
  std::string out(kGroup);
  out += "\nType=Application\nName=";
  out += escape_value(name);
  out += "\nExec=";
  out += exec_value({executable});
  // Once the program is removed, session managers skip the entry instead of failing at log-in.
  out += "\nTryExec=";
  out += escape_value(executable);
  out += "\n";
  return out;
}

Result<bool> entry_switched_off(std::string_view text) {
  bool in_group = false, seen_group = false;
  bool hidden = false, gnome_disabled = false;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    // A final line without '\n' takes the rest of the text (npos), and trim drops the '\r' of CRLF
    // files.
    std::string_view line = trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Every header resets in_group, so keys in other groups are ignored, and a repeated [Desktop
      // Entry] header reopens it.
      in_group = line == kGroup;
      seen_group = seen_group || in_group;
      continue;
    }
    if (!in_group) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    // A later line overrides an earlier one with the same key, and any value other than "true" or
    // "1" clears hidden.
    if (key == "Hidden") hidden = is_true(value);
    if (key == "X-GNOME-Autostart-enabled") gnome_disabled = is_false(value);
  }
  // An empty file, or one with no [Desktop Entry] header, is a failure rather than an enabled
  // entry.
  if (!seen_group) return fail("Invalid data: not a desktop entry");
  return hidden || gnome_disabled;
}

LaunchAtLoginEntry::LaunchAtLoginEntry(std::shared_ptr<FileSystem> fs, std::string entry_path,
                                       std::string name, std::string executable)
    : fs_(std::move(fs)),
      path_(std::move(entry_path)),
      name_(std::move(name)),
      executable_(std::move(executable)) {}

Result<bool> LaunchAtLoginEntry::is_enabled() {
  auto text = fs_->read_file(path_);
  if (!text) return text.error();
  // A missing file means disabled, not a failure.
  if (!*text) return false;
  // Whatever Exec the entry holds (an earlier install location, say), it counts as ours.
  auto off = entry_switched_off(**text);
  if (!off) return off.error();
  return !*off;
}

Result<void> LaunchAtLoginEntry::enable() {
  return fs_->write_file_atomically(path_, launch_at_login_entry(name_, executable_));
}

Result<void> LaunchAtLoginEntry::disable() {
  // Whether a file was actually removed is ignored, so disabling with no entry present still
  // succeeds.
  auto removed = fs_->remove_file(path_);
  if (!removed) return removed.error();
  return {};
}

}  // namespace qv::xdg
