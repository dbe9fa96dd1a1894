#include <gtest/gtest.h>

#include "fake_shell.h"
#include "platform/notifier.h"
#include "shell/downloads.h"

namespace qv::test {
namespace {

using shell::DownloadState;
using shell::DownloadStatus;

struct RecordingNotifier final : platform::Notifier {
  std::vector<platform::DesktopNotification> shown;
  std::vector<Callbacks> callbacks;
  void show(platform::DesktopNotification n, Callbacks c) override {
    shown.push_back(std::move(n));
    callbacks.push_back(std::move(c));
  }
};

TEST(DownloadNotice, TextsAndButtons) {
  using V = std::vector<std::string>;
  auto running = shell::download_notice({"orders.xlsx", DownloadState::kRunning, 0.426});
  EXPECT_EQ(running.text, "正在下载 “orders.xlsx”… 42%");
  EXPECT_EQ(running.buttons, V{"取消"});
  EXPECT_EQ(shell::download_notice({"a.bin", DownloadState::kRunning, -1}).text,
            "正在下载 “a.bin”…");
  auto done = shell::download_notice({"orders (1).xlsx", DownloadState::kDone, 1});
  EXPECT_EQ(done.text, "已下载 “orders (1).xlsx”");
  EXPECT_EQ(done.buttons, (V{"打开", "打开所在文件夹"}));
  auto program = shell::download_notice({"setup.exe", DownloadState::kDone, 1, true});
  EXPECT_EQ(program.buttons, V{"打开所在文件夹"});
  auto failed = shell::download_notice({"x.csv", DownloadState::kFailed, 0.5, false, true});
  EXPECT_NE(failed.text.find("失败"), std::string::npos);
  EXPECT_EQ(failed.buttons, V{"重试"});
  EXPECT_EQ(shell::download_prompt("svc.example", {"a", "b", "c", "d"}).buttons,
            (V{"允许", "拒绝"}));
}

TEST(DownloadNotice, TheEndWhileHiddenIsADesktopNotificationThatRevealsMain) {
  Log log;
  FakeApp app{std::make_shared<AppContext>(), log};
  auto& main = app.add_window("main");
  auto notifier = std::make_shared<RecordingNotifier>();
  app.manage<platform::Notifier>(notifier);

  // Visible: the window's own notice says it.
  shell::announce_download_end(app, {"a.xlsx", DownloadState::kDone, 1});
  EXPECT_TRUE(notifier->shown.empty());

  main.visible = false;
  shell::announce_download_end(app, {"a.xlsx", DownloadState::kRunning, 0.5});
  shell::announce_download_end(app, {"a.xlsx", DownloadState::kCancelled, 0.5});
  EXPECT_TRUE(notifier->shown.empty()) << "only ends the user waits for";
  shell::announce_download_end(app, {"orders (1).xlsx", DownloadState::kDone, 1});
  shell::announce_download_end(app, {"b.csv", DownloadState::kFailed, 0.2});
  ASSERT_EQ(notifier->shown.size(), 2u);
  EXPECT_EQ(notifier->shown[0].title, "下载完成");
  EXPECT_EQ(notifier->shown[0].body, "orders (1).xlsx");
  EXPECT_EQ(notifier->shown[1].title, "下载失败");
  EXPECT_TRUE(log.empty());
  notifier->callbacks[0].clicked();
  EXPECT_EQ(log, (Log{"main.show", "main.unminimize", "main.set_focus"}));

  // Without a notification service nothing else happens.
  FakeApp bare{std::make_shared<AppContext>(), log};
  bare.add_window("main").visible = false;
  shell::announce_download_end(bare, {"a", DownloadState::kDone, 1});
}

}  // namespace
}  // namespace qv::test
