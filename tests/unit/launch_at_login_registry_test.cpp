/*
 * Tests the registry-backed LaunchAtLogin against FakeRegistry. The fake keeps keys and values per
 * hive, logs each access, and can refuse writes or break a key with a given error number.
 * is_enabled() reports on when a Run entry under kName exists in either hive and no approval value
 * in either hive marks it off. enable() writes the machine-wide Run entry and falls back to the
 * user's hive only on access denied. disable() deletes Run entries and never opens the approval
 * key. Errors carry the fake's "system message N" text together with the number N.
 */
#include "core/launch_at_login_registry.h"

#include <gtest/gtest.h>

#include "core/utf16.h"
#include "fake_registry.h"

namespace qv::test {
namespace {

using registry::Hive;
constexpr Hive kLM = Hive::kLocalMachine;
constexpr Hive kCU = Hive::kCurrentUser;
const std::string kName = "栖禾小筑";
const std::string kExe = "C:\\Program Files\\栖禾小筑\\quorvale-desktop.exe";

// to_bytes with true appends a UTF-16 NUL, so the data is two bytes per unit plus two; the type
// defaults to kTypeSz.
registry::Value sz(std::u16string_view text, uint32_t type = registry::kTypeSz) {
  return {type, utf16::to_bytes(text, true)};
}
registry::Value bin(std::vector<uint8_t> bytes) { return {registry::kTypeBinary, bytes}; }
// kOff is the switched-off approval value used below; enable() writes kOn's bytes when it switches
// an entry back on.
const registry::Value kOff = bin({0x03, 0, 0, 0, 0x7a, 0x1c, 0x33, 0x10, 0x8e, 0x5f, 0xd9, 0x01});
const registry::Value kOn = bin({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

struct Rig {
  std::shared_ptr<FakeRegistry> reg = std::make_shared<FakeRegistry>();
  // No extra arguments, so the expected command line is the quoted kExe followed by one space.
  std::unique_ptr<LaunchAtLogin> launch = make_registry_launch_at_login(reg, kName, kExe, {});
  // The default value is just a valid string: is_enabled() checks only that an entry exists, not
  // what it runs.
  void entry(Hive hive, registry::Value v = sz(u"\"C:\\q.exe\" ")) {
    reg->put(hive, kRunKey, kName, std::move(v));
  }
  void approval(Hive hive, registry::Value v) { reg->put(hive, kApprovalKey, kName, std::move(v)); }
  // A user without elevation: nothing machine-wide may be written.
  void unelevated() { reg->deny_write(kLM, ""); }
};

// An approval value switches the entry off only when it is at least 8 bytes long and its last 8
// bytes are not all zero. Its registry type is ignored, and an approval without a Run entry
// enables nothing.
TEST(RegistryLaunchAtLogin, IsEnabledAcrossBothHives) {
  enum Want { kOnState, kOffState, kFails };
  struct Case {
    const char* name;
    // Captureless lambdas convert to this function pointer, which is why no arrangement captures
    // anything.
    void (*arrange)(Rig&);
    Want want;
    const char* message = "";
  } cases[] = {
      {"nothing registered, no keys", [](Rig&) {}, kOffState},
      {"Run keys exist, no entry",
       [](Rig& r) { r.reg->add_key(kLM, kRunKey), r.reg->add_key(kCU, kRunKey); }, kOffState},
      {"per-user entry", [](Rig& r) { r.entry(kCU); }, kOnState},
      {"machine-wide entry", [](Rig& r) { r.entry(kLM); }, kOnState},
      {"another command line counts", [](Rig& r) { r.entry(kCU, sz(u"\"D:\\old\\q.exe\" -x")); },
       kOnState},
      {"expandable string", [](Rig& r) { r.entry(kCU, sz(u"%APPDATA%\\q.exe", 2)); }, kOnState},
      {"string without its NUL",
       [](Rig& r) {
         // Type 1 data from to_bytes(..., false): a string value missing its terminating NUL still
         // counts as an entry.
         r.entry(kCU, {1, utf16::to_bytes(u"q", false)});
       },
       kOnState},
      {"switched off in the user's start-up settings",
       [](Rig& r) { r.entry(kCU), r.approval(kCU, kOff); }, kOffState},
      {"switched off machine-wide, entry per-user",
       [](Rig& r) { r.entry(kCU), r.approval(kLM, kOff); }, kOffState},
      {"switched off per-user, entry machine-wide",
       [](Rig& r) { r.entry(kLM), r.approval(kCU, kOff); }, kOffState},
      {"approval value as Windows writes it when on",
       [](Rig& r) { r.entry(kCU), r.approval(kCU, kOn), r.approval(kLM, kOn); }, kOnState},
      {"approval shorter than 8 bytes counts as approved",
       [](Rig& r) {
         // Seven bytes, one short of the 8 the rule needs, so the nonzero bytes do not matter.
         r.entry(kCU), r.approval(kCU, bin({3, 1, 1, 1, 1, 1, 1}));
       },
       kOnState},
      {"exactly 8 bytes, last one set",
       [](Rig& r) {
         r.entry(kCU), r.approval(kCU, bin({0, 0, 0, 0, 0, 0, 0, 1}));
       },
       kOffState},
      {"only the last 8 bytes count",
       [](Rig& r) {
         // Twelve bytes: the four leading nonzero bytes fall outside the last 8, which are all
         // zero.
         r.entry(kCU), r.approval(kCU, bin({9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0}));
       },
       kOnState},
      {"approval read as raw bytes whatever its type",
       [](Rig& r) {
         r.entry(kCU), r.approval(kCU, {registry::kTypeDword, {1, 0, 0, 0}});
       },
       kOnState},
      {"approval without a Run entry", [](Rig& r) { r.approval(kCU, kOn); }, kOffState},
      {"a number under the entry name",
       [](Rig& r) {
         // A non-string under the entry name is an error, not an absent entry.
         r.entry(kCU, {registry::kTypeDword, {1, 0, 0, 0}});
       },
       kFails, "system message 13"},
      {"a number machine-wide fails before the user's entry is read",
       [](Rig& r) {
         // Even an empty binary value machine-wide fails the call before the valid per-user entry
         // is consulted, which shows the machine-wide hive is read first.
         r.entry(kLM, {registry::kTypeBinary, {}}), r.entry(kCU);
       },
       kFails, "system message 13"},
      {"an unpaired surrogate", [](Rig& r) { r.entry(kCU, sz(u"q\xD800.exe")); }, kFails,
       "system message 1113"},
      {"the machine-wide Run key cannot be read",
       [](Rig& r) { r.entry(kCU), r.reg->break_key(kLM, kRunKey, 1018); }, kFails,
       "system message 1018"},
      {"the approval key cannot be read",
       [](Rig& r) { r.entry(kCU), r.reg->break_key(kCU, kApprovalKey, 1009); }, kFails,
       "system message 1009"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.arrange(rig);
    auto got = rig.launch->is_enabled();
    if (c.want == kFails) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, c.message);
      // The number behind the message travels with it.
      ASSERT_TRUE(got.error().code.has_value());
      // The fake's text is "system message " followed by the number, so this check ties the
      // message and the code together.
      EXPECT_EQ(c.message, "system message " + std::to_string(*got.error().code));
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(*got, c.want == kOnState);
    }
  }
}

TEST(RegistryLaunchAtLogin, EnableWritesTheQuotedPathWithOneSpaceAndItsNul) {
  Rig rig;
  // No write is denied, so the rig is elevated and the entry goes machine-wide.
  ASSERT_TRUE(rig.launch->enable().ok());
  const auto* v = rig.reg->get(kLM, kRunKey, kName);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, registry::kTypeSz);
  const std::u16string expected = u"\"C:\\Program Files\\栖禾小筑\\quorvale-desktop.exe\" ";
  EXPECT_EQ(v->data, utf16::to_bytes(expected, true));
  // 45 UTF-16 units times 2, plus 2 for the NUL, gives the 92 bytes that the set line in the log
  // reports.
  EXPECT_EQ(v->data.size(), expected.size() * 2 + 2);
  // Elevated: machine-wide only, and the approval key that does not exist is not created.
  EXPECT_EQ(rig.reg->log,
            (std::vector<std::string>{
                "create HKLM Run read+write",
                "set HKLM Run 栖禾小筑 type=1 " + std::to_string(v->data.size()) + " bytes",
                "open HKLM Approved write",
            }));
  // Opening the approval key for write does not create it, so a key that was absent stays absent.
  EXPECT_FALSE(rig.reg->keys.count({kLM, kApprovalKey}));
  // Nothing is written per-user when the machine-wide write succeeds.
  EXPECT_FALSE(rig.reg->keys.count({kCU, kRunKey}));
}

TEST(RegistryLaunchAtLogin, CommandLineJoinsExtraArguments) {
  // The path is always quoted. With no arguments one trailing space remains; otherwise the
  // arguments follow, joined by single spaces.
  EXPECT_EQ(run_entry_command_line("C:\\a b\\q.exe", {}), "\"C:\\a b\\q.exe\" ");
  EXPECT_EQ(run_entry_command_line("q.exe", {"--x", "y"}), "\"q.exe\" --x y");
}

// Fallback happens only on access denied, whether at the Run write or at the approval step. Any
// other error (1009 here) is returned with nothing written per-user. A per-user approval value is
// written only when that key already exists.
TEST(RegistryLaunchAtLogin, EnableFallsBackToTheUserOnlyOnAccessDenied) {
  struct Case {
    const char* name;
    void (*arrange)(Rig&);
    bool ok;
    bool machine_entry, user_entry, user_approval;
  } cases[] = {
      {"unelevated, no approval key", [](Rig& r) { r.unelevated(); }, true, false, true, false},
      {"unelevated, user approval key exists",
       [](Rig& r) { r.unelevated(), r.reg->add_key(kCU, kApprovalKey); }, true, false, true, true},
      {"denied at the machine-wide approval step",
       [](Rig& r) {
         // The machine-wide Run write succeeds and the approval write is denied, so the entry
         // stays machine-wide and is also written per-user.
         r.reg->add_key(kLM, kApprovalKey), r.reg->deny_write(kLM, kApprovalKey);
         r.reg->add_key(kCU, kApprovalKey);
       },
       true, true, true, true},
      {"another machine-wide error is reported, nothing per-user",
       [](Rig& r) { r.reg->break_key(kLM, kRunKey, 1009); }, false, false, false, false},
      {"per-user write fails too", [](Rig& r) { r.unelevated(), r.reg->deny_write(kCU, kRunKey); },
       false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.arrange(rig);
    auto done = rig.launch->enable();
    EXPECT_EQ(done.ok(), c.ok);
    EXPECT_EQ(rig.reg->get(kLM, kRunKey, kName) != nullptr, c.machine_entry);
    EXPECT_EQ(rig.reg->get(kCU, kRunKey, kName) != nullptr, c.user_entry);
    EXPECT_EQ(rig.reg->get(kCU, kApprovalKey, kName) != nullptr, c.user_approval);
    // No machine-wide approval value may appear unless a machine-wide entry was written.
    EXPECT_FALSE(rig.reg->keys.count({kLM, kApprovalKey}) && !c.machine_entry &&
                 rig.reg->get(kLM, kApprovalKey, kName));
  }
}

TEST(RegistryLaunchAtLogin, FailureCarriesTheSystemMessageAndNumber) {
  Rig rig;
  // Breaking the machine-wide Run key makes the first step of enable() fail with that number.
  rig.reg->break_key(kLM, kRunKey, 1009);
  auto done = rig.launch->enable();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message, "system message 1009");
  // The code travels as an optional number beside the text.
  EXPECT_EQ(done.error().code, std::optional<uint32_t>(1009));
}

TEST(RegistryLaunchAtLogin, EnableSwitchesBackOnWhatTheUserSwitchedOff) {
  Rig rig;
  rig.unelevated();
  // Unelevated, so enable() works in the user's hive, where an old entry and a switched-off
  // approval already exist.
  rig.entry(kCU, sz(u"\"D:\\old.exe\" "));
  rig.approval(kCU, kOff);
  EXPECT_FALSE(*rig.launch->is_enabled());
  ASSERT_TRUE(rig.launch->enable().ok());
  // The approval is overwritten with kOn's bytes and the binary type, and the entry with the
  // current command line instead of the old path.
  EXPECT_EQ(rig.reg->get(kCU, kApprovalKey, kName)->data, kOn.data);
  EXPECT_EQ(rig.reg->get(kCU, kApprovalKey, kName)->type, registry::kTypeBinary);
  EXPECT_EQ(rig.reg->get(kCU, kRunKey, kName)->data,
            utf16::to_bytes(utf16::from_utf8("\"" + kExe + "\" "), true));
  EXPECT_TRUE(*rig.launch->is_enabled());
}

// Every case starts with a per-user approval value, which disable() must leave in place. An
// unelevated disable() with a machine-wide entry still succeeds: it deletes the user's entry but
// leaves the app enabled.
TEST(RegistryLaunchAtLogin, Disable) {
  struct Case {
    const char* name;
    void (*arrange)(Rig&);
    bool ok;
    bool machine_entry_left, user_entry_left, still_enabled;
  } cases[] = {
      {"nothing registered", [](Rig&) {}, true, false, false, false},
      {"elevated, both entries", [](Rig& r) { r.entry(kLM), r.entry(kCU); }, true, false, false,
       false},
      {"unelevated while a machine-wide entry exists",
       [](Rig& r) { r.entry(kLM), r.entry(kCU), r.unelevated(); }, true, true, false, true},
      {"another machine-wide error stops before the user's hive",
       [](Rig& r) { r.entry(kLM), r.entry(kCU), r.reg->break_key(kLM, kRunKey, 1009); }, false,
       true, true, false},
      {"per-user delete refused", [](Rig& r) { r.entry(kCU), r.reg->deny_write(kCU, kRunKey); },
       false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Having a per-user approval in every case lets the check below show that disable() leaves it
    // alone.
    rig.approval(kCU, kOn);
    c.arrange(rig);
    auto done = rig.launch->disable();
    EXPECT_EQ(done.ok(), c.ok) << (done.ok() ? "" : done.error().message);
    EXPECT_EQ(rig.reg->get(kLM, kRunKey, kName) != nullptr, c.machine_entry_left);
    EXPECT_EQ(rig.reg->get(kCU, kRunKey, kName) != nullptr, c.user_entry_left);
    // The approval values are never touched.
    EXPECT_TRUE(rig.reg->get(kCU, kApprovalKey, kName));
    // No log line mentions the approval key, so disable() never even opens it.
    for (const auto& line : rig.reg->log) EXPECT_EQ(line.find("Approved"), std::string::npos);
    if (c.ok) {
      // Clearing the broken keys lets is_enabled() read both hives; this runs only when disable()
      // succeeded.
      rig.reg->broken.clear();
      EXPECT_EQ(*rig.launch->is_enabled(), c.still_enabled);
    }
  }
}

}  // namespace
}  // namespace qv::test
