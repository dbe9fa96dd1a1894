// Launch at login through an XDG autostart entry: the desktop-entry rules, over a small file
// interface so they run the same against the real file system and an in-memory one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launch_at_login.h"
#include "core/result.h"

namespace qv::xdg {

// The few file operations the entry needs. Failures carry the system's message.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The file's bytes, or nothing when it does not exist.
  virtual Result<std::optional<std::string>> read_file(const std::string& path) = 0;
  // Creates missing parent folders (0700), then replaces the file in one step: a reader sees the
  // old bytes or the new ones, never a part.
  virtual Result<void> write_file_atomically(const std::string& path, std::string_view bytes) = 0;
  // Whether a file was removed (false when there was none).
  virtual Result<bool> remove_file(const std::string& path) = 0;
};

// $XDG_CONFIG_HOME/autostart, or $HOME/.config/autostart when XDG_CONFIG_HOME is unset, empty
// or relative (such a value is to be ignored); nothing when neither gives an absolute path.
std::optional<std::string> launch_at_login_dir(std::optional<std::string> xdg_config_home,
                                               std::optional<std::string> home);

// The Exec value for running `argv`: each argument quoted by the desktop-entry rules, then
// escaped as a string value, so that any byte except NUL reaches the program unchanged.
std::string exec_value(const std::vector<std::string>& argv);

// Escapes a string value of a desktop entry (backslash, newline, tab, carriage return, and a
// leading space).
std::string escape_value(std::string_view text);

// The entry that enable writes.
std::string launch_at_login_entry(std::string_view name, const std::string& executable);

// Whether an existing entry is switched off (Hidden=true or X-GNOME-Autostart-enabled=false in
// its [Desktop Entry] group); a file that is not a desktop entry is a failure.
Result<bool> entry_switched_off(std::string_view text);

class LaunchAtLoginEntry final : public LaunchAtLogin {
 public:
  LaunchAtLoginEntry(std::shared_ptr<FileSystem> fs, std::string entry_path, std::string name,
                     std::string executable);
  Result<bool> is_enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;

  const std::string& entry_path() const { return path_; }

 private:
  std::shared_ptr<FileSystem> fs_;
  std::string path_, name_, executable_;
};

}  // namespace qv::xdg
