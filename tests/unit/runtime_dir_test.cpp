/*
 * Checks that private_runtime_dir hands back a folder that only this user can open. Each test gets
 * a fresh XDG_RUNTIME_DIR made with mkdtemp, and the fixture restores the variable and removes the
 * folder afterwards. The tests cover four cases: a new folder with mode 0700, an existing folder
 * that is too open and gets tightened, refusal of a symlink, a plain file or another user's
 * folder, and the fallback to a per-user folder in /tmp when the variable is unset or relative.
 */
#include "platform/runtime_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// A scratch XDG_RUNTIME_DIR, restored and removed afterwards.
class RuntimeDir : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-runtime-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in tmpl itself, so base_ takes the final name from the buffer.
    base_ = mkdtemp(tmpl);
    // The old value is kept only when the variable was set, so TearDown can tell "unset" apart
    // from "set to something".
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
  }
  void TearDown() override {
    if (old_) {
      setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    // remove_all also takes whatever folders, links and files a test left inside the scratch
    // folder.
    fs::remove_all(base_);
  }
  static mode_t mode_of(const std::string& path) {
    struct stat st;
    // lstat, not stat: a symlink reports its own type here instead of its target's.
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
  }

  std::string base_;
  std::optional<std::string> old_;
};

TEST_F(RuntimeDir, MadePrivateUnderXdgRuntimeDir) {
  auto dir = private_runtime_dir("com.example.app");
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(*dir, base_ + "/com.example.app");
  EXPECT_TRUE(S_ISDIR(mode_of(*dir)));
  // Masking with 0777 keeps only the permission bits, dropping the file-type bits checked just
  // above.
  EXPECT_EQ(mode_of(*dir) & 0777, 0700u);
  EXPECT_TRUE(private_runtime_dir("com.example.app")) << "an existing folder is reused";
}

TEST_F(RuntimeDir, OwnFolderTooOpenIsClosed) {
  const std::string dir = base_ + "/com.example.app";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // The mode given to mkdir is cut down by the umask, so chmod is what makes the folder exactly
  // 0777 before the call must close it.
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  ASSERT_TRUE(private_runtime_dir("com.example.app"));
  EXPECT_EQ(mode_of(dir) & 0777, 0700u);
}

TEST_F(RuntimeDir, RefusesWhatIsNotOurOwnFolder) {
  const std::string elsewhere = base_ + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (base_ + "/linked").c_str()), 0);
  EXPECT_FALSE(private_runtime_dir("linked"));
  std::FILE* f = std::fopen((base_ + "/plain").c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  EXPECT_FALSE(private_runtime_dir("plain"));

  // The symlink and plain-file checks above run for any user; only the ownership case needs root,
  // because chown to another uid requires it.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  const std::string theirs = base_ + "/theirs";
  ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  auto refused = private_runtime_dir("theirs");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("owned by another user"), std::string::npos);
}

TEST_F(RuntimeDir, FallsBackToAUserFolderInTmp) {
  const std::string id = "qv-runtime-test-" + std::to_string(getpid());
  // Worked example: with pid 123 and uid 1000 the fallback is "/tmp/qv-runtime-test-123-1000".
  const std::string want = "/tmp/" + id + "-" + std::to_string(getuid());
  // An unset variable and a relative path must both lead to the same fallback folder.
  for (const char* value : {static_cast<const char*>(nullptr), "relative/run"}) {
    if (value) {
      setenv("XDG_RUNTIME_DIR", value, 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    auto dir = private_runtime_dir(id);
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(*dir, want);
    EXPECT_EQ(mode_of(want) & 0777, 0700u);
    // The fallback lies outside base_, so TearDown would not remove it; each round clears it
    // itself.
    fs::remove_all(want);
  }
}

}  // namespace
}  // namespace qv::platform
