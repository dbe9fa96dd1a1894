// Launch at login against Wine's real registry, including a machine-wide Run key that refuses
// writing, as it does for a user without elevation.
#include <windows.h>
// The system headers below need windows.h before them.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include "core/launch_at_login_registry.h"
#include "core/utf16.h"
#include "platform/registry_win.h"
#include "platform/win_owners.h"
#include "platform/win_strings.h"

namespace qv::wintest {
namespace {

// The same relative path names the machine's Run key under HKEY_LOCAL_MACHINE and the user's under
// HKEY_CURRENT_USER, and the tests use it under both hives.
const wchar_t* kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* kApproval =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// An entry name of this test run only, so nothing else in the prefix is touched.
std::string entry_name() { return "栖禾小筑-test-" + std::to_string(GetCurrentProcessId()); }

// Returns the value's registry type and raw bytes. Returns nullopt when RegGetValueW fails for any
// reason, including a missing value or one larger than the 4096-byte buffer. RRF_NOEXPAND keeps
// expandable strings as stored, so the bytes compare exactly.
std::optional<std::pair<DWORD, std::vector<uint8_t>>> read_value(HKEY hive, const wchar_t* key,
                                                                 const std::string& name) {
  std::vector<uint8_t> data(4096);
  DWORD size = static_cast<DWORD>(data.size()), type = 0;
  if (RegGetValueW(hive, key, win::wide(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                   data.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // On success size holds the number of bytes actually written, so the vector keeps exactly the
  // stored value and nothing of the rest of the buffer.
  data.resize(size);
  return std::make_pair(type, data);
}

// Deletes this run's value from both Run keys and both approval keys in both hives and ignores
// every failure. A test therefore starts and ends without the entry, whether or not it was there.
void remove_everywhere(const std::string& name) {
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    for (const wchar_t* key : {kRun, kApproval})
      RegDeleteKeyValueW(hive, key, win::wide(name).c_str());
}

// Makes the machine-wide Run key read-only for everyone for the life of the object.
class ReadOnlyMachineRunKey {
 public:
  // Each failing step returns early with applied_ still false, and the destructor then restores
  // nothing. Tests check applied() before relying on the lock. The key is opened with only
  // READ_CONTROL and WRITE_DAC, the rights needed to read and replace its DACL.
  ReadOnlyMachineRunKey() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRun, 0, READ_CONTROL | WRITE_DAC, &key) != ERROR_SUCCESS)
      return;
    key_.reset(key);
    DWORD size = 0;
    // This first call passes no buffer and is only used to learn the needed size.
    RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    original_.resize(size);
    if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, original_.data(), &size) != ERROR_SUCCESS)
      return;
    PSECURITY_DESCRIPTOR read_only = nullptr;
    // The descriptor built from this SDDL string replaces the key's whole DACL. The conversion
    // allocates it, hence the LocalFree once it has been applied.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1,
                                                              &read_only, nullptr))
      return;
    applied_ = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, read_only) == ERROR_SUCCESS;
    LocalFree(read_only);
  }
  // Writes back the DACL saved before the change through the same handle. The handle keeps the
  // WRITE_DAC access it was opened with, even though the read-only DACL no longer grants it.
  ~ReadOnlyMachineRunKey() {
    if (applied_) RegSetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, original_.data());
  }
  bool applied() const { return applied_; }

 private:
  // Kept open for the object's whole life so that the destructor can restore the DACL.
  win::OwnedKey key_;
  std::vector<uint8_t> original_;
  bool applied_ = false;
};

class RegistryTest : public testing::Test {
 protected:
  // Clears any entry left by an earlier run that had the same process id.
  void SetUp() override { remove_everywhere(name_); }
  void TearDown() override {
    remove_everywhere(name_);
    // Deletes the approval key only when this test created it, so a key that existed before the
    // test is left in place.
    if (created_user_approval_) RegDeleteKeyW(HKEY_CURRENT_USER, kApproval);
  }
  std::unique_ptr<LaunchAtLogin> launch() {
    // Each call builds a fresh LaunchAtLogin over the real registry, with this run's entry name
    // and the fixed executable path.
    return make_registry_launch_at_login(platform::make_win32_registry(), name_, exe_, {});
  }
  void create_user_approval_key() {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kApproval, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    // The disposition tells a newly created key from an existing one that was merely opened.
    created_user_approval_ = disposition == REG_CREATED_NEW_KEY;
    RegCloseKey(key);
  }

  std::string name_ = entry_name();
  std::string exe_ = "C:\\Program Files\\栖禾小筑\\quorvale-desktop.exe";
  bool created_user_approval_ = false;
};

TEST_F(RegistryTest, EnableIsEnabledDisableMachineWide) {
  auto l = launch();
  ASSERT_EQ(l->is_enabled().ok(), true);
  EXPECT_FALSE(*l->is_enabled());
  ASSERT_TRUE(l->enable().ok());
  // When the machine Run key is writable, enable writes there and writes nothing to the user's Run
  // key.
  auto value = read_value(HKEY_LOCAL_MACHINE, kRun, name_);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->first, static_cast<DWORD>(REG_SZ));
  // The stored command is the quoted executable path followed by one space, as UTF-16 bytes.
  EXPECT_EQ(value->second, utf16::to_bytes(utf16::from_utf8("\"" + exe_ + "\" "), true));
  EXPECT_FALSE(read_value(HKEY_CURRENT_USER, kRun, name_));
  EXPECT_TRUE(*l->is_enabled());
  ASSERT_TRUE(l->disable().ok());
  EXPECT_FALSE(read_value(HKEY_LOCAL_MACHINE, kRun, name_));
  EXPECT_FALSE(*l->is_enabled());
  // Nothing registered: disable still succeeds.
  EXPECT_TRUE(l->disable().ok());
}

TEST_F(RegistryTest, ApprovalValueSwitchesOffAndEnableSwitchesBackOn) {
  create_user_approval_key();
  auto l = launch();
  ASSERT_TRUE(l->enable().ok());
  // Written machine-wide; the per-user approval key is not the machine's, so nothing there.
  EXPECT_FALSE(read_value(HKEY_CURRENT_USER, kApproval, name_));
  // With a 12-byte approval value of this shape, is_enabled reports false even though the machine
  // Run entry still exists.
  const uint8_t off[12] = {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kApproval, win::wide(name_).c_str(), REG_BINARY, off,
                            sizeof(off)),
            ERROR_SUCCESS);
  EXPECT_FALSE(*l->is_enabled());
  const uint8_t short_value[4] = {3, 3, 3, 3};
  RegSetKeyValueW(HKEY_CURRENT_USER, kApproval, win::wide(name_).c_str(), REG_BINARY, short_value,
                  sizeof(short_value));
  // A 4-byte approval value does not switch the entry off, so is_enabled reads true again.
  EXPECT_TRUE(*l->is_enabled());
}

TEST_F(RegistryTest, ReadOnlyMachineRunKeyFallsBackToTheUser) {
  create_user_approval_key();
  auto l = launch();
  {
    // A machine-wide entry exists before the key turns read-only.
    ASSERT_TRUE(l->enable().ok());
    // From here until the block ends, the machine Run key refuses writes. Leaving the block
    // restores its DACL.
    ReadOnlyMachineRunKey read_only;
    ASSERT_TRUE(read_only.applied());
    HKEY probe = nullptr;
    // Proves the lock is in force before the code under test meets it.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRun, 0, KEY_WRITE, &probe), ERROR_ACCESS_DENIED);

    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRun, win::wide(name_).c_str());
    // enable cannot write machine-wide here, so it must fall back to the user's Run key and
    // approval key.
    ASSERT_TRUE(l->enable().ok());
    auto user = read_value(HKEY_CURRENT_USER, kRun, name_);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->second, utf16::to_bytes(utf16::from_utf8("\"" + exe_ + "\" "), true));
    auto approval = read_value(HKEY_CURRENT_USER, kApproval, name_);
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->first, static_cast<DWORD>(REG_BINARY));
    // The exact 12-byte approval value that the user-scope enable writes.
    EXPECT_EQ(approval->second, (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Disable without rights: the machine-wide entry stays, the user's goes, success.
    ASSERT_TRUE(l->disable().ok());
    EXPECT_TRUE(read_value(HKEY_LOCAL_MACHINE, kRun, name_));
    EXPECT_FALSE(read_value(HKEY_CURRENT_USER, kRun, name_));
    // The machine entry that could not be removed still makes the registration count as enabled.
    EXPECT_TRUE(*l->is_enabled());
  }
  // Rights restored: the whole registration goes.
  ASSERT_TRUE(l->disable().ok());
  EXPECT_FALSE(*l->is_enabled());
}

TEST_F(RegistryTest, NonStringValueFailsWithTheSystemsMessage) {
  const DWORD number = 1;
  // A REG_DWORD is stored where a string command is expected.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRun, win::wide(name_).c_str(), REG_DWORD, &number,
                            sizeof(number)),
            ERROR_SUCCESS);
  auto got = launch()->is_enabled();
  ASSERT_FALSE(got.ok());
  // The error carries both the system's text and its number for ERROR_INVALID_DATA.
  EXPECT_EQ(got.error().message, win::system_message(ERROR_INVALID_DATA));
  EXPECT_FALSE(got.error().message.empty());
  EXPECT_EQ(got.error().code, std::optional<uint32_t>(ERROR_INVALID_DATA));
}

// The rules tell a missing key from a refused one by the system's number alone.
TEST_F(RegistryTest, FailuresCarryTheSystemsNumber) {
  // Drives the registry layer directly, without LaunchAtLogin, to see the raw error codes.
  auto reg = platform::make_win32_registry();
  auto missing = reg->open(registry::Hive::kCurrentUser, "SOFTWARE\\" + name_ + "-missing",
                           registry::Access::kRead);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, std::optional<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(registry::is_not_found(missing.error()));
  EXPECT_EQ(missing.error().message, win::system_message(ERROR_FILE_NOT_FOUND));

  ReadOnlyMachineRunKey read_only;
  ASSERT_TRUE(read_only.applied());
  // Under the lock, opening the machine Run key for writing fails and is classed as access denied,
  // not as not found.
  auto refused = reg->open(registry::Hive::kLocalMachine, qv::kRunKey, registry::Access::kWrite);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(registry::is_access_denied(refused.error()));
}

}  // namespace
}  // namespace qv::wintest
