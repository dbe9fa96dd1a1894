/*
 * Checks the XDG autostart entry against an in-memory file system: where the entry folder lies,
 * the exact text enable writes, how a path is quoted for Exec, how an existing file reads as on or
 * off, and how read, write and remove failures come back with their messages. Each case builds a
 * fresh Rig, so files and failure sets never carry over between cases.
 */
#include "core/launch_at_login_xdg.h"

#include <gtest/gtest.h>

#include "memory_file_system.h"

namespace qv::xdg {
namespace {

using test::MemoryFileSystem;

constexpr const char* kPath = "/home/u/.config/autostart/com.pinecourt.quorvale.desktop";
constexpr const char* kExe = "/opt/qv/quorvale-desktop";

// The entry and the test share one MemoryFileSystem, so a test seeds files or failure sets through
// fs and inspects what the entry wrote.
struct Rig {
  std::shared_ptr<MemoryFileSystem> fs = std::make_shared<MemoryFileSystem>();
  LaunchAtLoginEntry entry{fs, kPath, "栖禾小筑", kExe};
};

TEST(XdgLaunchAtLogin, EntryFolderFollowsTheBaseDirectoryRules) {
  using O = std::optional<std::string>;
  // An absolute config home wins; an unset, empty or relative one falls back to home plus .config,
  // and without a usable home there is no folder at all.
  struct Case {
    O config_home, home, want;
  } cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg/autostart"},
      {std::nullopt, "/home/u", "/home/u/.config/autostart"},
      {"", "/home/u", "/home/u/.config/autostart"},
      {"relative/cfg", "/home/u", "/home/u/.config/autostart"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(launch_at_login_dir(c.config_home, c.home), c.want)
        << c.config_home.value_or("(unset)") << " " << c.home.value_or("(unset)");
}

TEST(XdgLaunchAtLogin, EnableWritesTheEntry) {
  Rig rig;
  ASSERT_TRUE(rig.entry.enable());
  // Exec carries the quoted path while TryExec keeps it bare.
  EXPECT_EQ(rig.fs->files[kPath],
            "[Desktop Entry]\nType=Application\nName=栖禾小筑\n"
            "Exec=\"/opt/qv/quorvale-desktop\"\nTryExec=/opt/qv/quorvale-desktop\n");
}

// The unquoting a launcher does: string escapes, then %% -> %, then the quoting rules.
TEST(XdgLaunchAtLogin, ExecQuotingKeepsSpecialCharacters) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/my app/qv", R"("/opt/my app/qv")"},
      {"/a\"b/qv", R"("/a\\"b/qv")"},
      {"/a\\b/qv", R"("/a\\\\b/qv")"},
      {"/a$HOME/qv", R"("/a\\$HOME/qv")"},
      {"/a`id`/qv", R"("/a\\`id\\`/qv")"},
      {"/100%/qv %f", R"("/100%%/qv %%f")"},
      {"/tab\there/qv", R"("/tab\there/qv")"},
      {"/nl\nhere/qv", R"("/nl\nhere/qv")"},
      {"/家/栖禾", R"("/家/栖禾")"},
      {"/a'b;c&d|e*f?g~h#i(j)k<l>m", R"("/a'b;c&d|e*f?g~h#i(j)k<l>m")"},
  };
  // Each expected Exec is a raw string, so a doubled backslash there is the value escape of the
  // single backslash the quoting added; a quote in the path becomes backslash-quote, then that
  // backslash doubles.
  for (const auto& c : cases) EXPECT_EQ(exec_value({c.path}), c.exec) << c.path;
  // Several arguments are quoted one by one and joined by a single space.
  EXPECT_EQ(exec_value({"/p", "a b"}), R"("/p" "a b")");
  // A leading space in a value is written as the \s escape.
  EXPECT_EQ(escape_value(" lead"), "\\slead");
}

TEST(XdgLaunchAtLogin, IsEnabledReadsTheSwitch) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool enabled;
  } cases[] = {
      {"absent", std::nullopt, false},
      {"ours", "[Desktop Entry]\nType=Application\nExec=\"/opt/qv/quorvale-desktop\"\n", true},
      {"another Exec", "[Desktop Entry]\nExec=/old/place/qv\n", true},
      {"Hidden=true", "[Desktop Entry]\nExec=x\nHidden=true\n", false},
      {"Hidden = true, spaced", "[Desktop Entry]\nHidden = true \n", false},
      {"Hidden=false", "[Desktop Entry]\nHidden=false\n", true},
      {"GNOME switch off", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"GNOME switch on", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"switch in another group only", "[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n",
       true},
      {"last value wins", "[Desktop Entry]\nHidden=true\nHidden=false\n", true},
      {"comments and CRLF", "# c\r\n[Desktop Entry]\r\n#Hidden=true\r\nHidden=true\r\n", false},
  };
  for (const auto& c : cases) {
    Rig rig;
    // An unset file leaves the path absent, which reads as off rather than as an error.
    if (c.file) rig.fs->files[kPath] = *c.file;
    auto enabled = rig.entry.is_enabled();
    ASSERT_TRUE(enabled) << c.name;
    EXPECT_EQ(*enabled, c.enabled) << c.name;
  }
}

TEST(XdgLaunchAtLogin, FailuresCarryTheSystemMessage) {
  Rig rig;
  rig.fs->unreadable.insert(kPath);
  auto enabled = rig.entry.is_enabled();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message, "Permission denied");

  Rig garbage;
  garbage.fs->files[kPath] =
      "\x7f"
      "ELF binary";
  // The literal is split because a hex escape would otherwise swallow the following E and F as hex
  // digits; text that is not a desktop entry makes is_enabled fail.
  EXPECT_FALSE(garbage.entry.is_enabled());

  Rig locked;
  locked.fs->unwritable.insert(kPath);
  auto enable = locked.entry.enable();
  ASSERT_FALSE(enable);
  // enable goes through write_file_atomically and disable through remove_file, which is why the
  // two report different messages for the same path.
  EXPECT_EQ(enable.error().message, "Not a directory");
  auto disable = locked.entry.disable();
  ASSERT_FALSE(disable);
  EXPECT_EQ(disable.error().message, "Read-only file system");
}

TEST(XdgLaunchAtLogin, EnableSwitchesOnAndDisableRemoves) {
  Rig rig;
  // Enable must turn an entry hidden with Hidden=true back on and replace its old Exec.
  rig.fs->files[kPath] = "[Desktop Entry]\nExec=/old/qv\nHidden=true\n";
  ASSERT_TRUE(rig.entry.enable());
  EXPECT_TRUE(*rig.entry.is_enabled());
  EXPECT_NE(rig.fs->files[kPath].find("Exec=\"/opt/qv/quorvale-desktop\""), std::string::npos);

  ASSERT_TRUE(rig.entry.disable());
  EXPECT_FALSE(rig.fs->files.count(kPath));
  EXPECT_FALSE(*rig.entry.is_enabled());
  EXPECT_TRUE(rig.entry.disable()) << "absent counts as success";
}

}  // namespace
}  // namespace qv::xdg
