/*
 * Checks how download outcomes are put into words, where they are shown, and the file steps that
 * give a download its names. download_notice turns a DownloadStatus into text and buttons.
 * announce_download_end sends the ends of downloads to a desktop Notifier only while the main
 * window is hidden. claim_part_file and place_download pick a free part-file name and then move
 * the finished file to a free final name. The file steps run against MemoryDownloadFiles, a map of
 * paths to contents whose problems can be switched on, so each failure can be produced on demand.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "fake_shell.h"
#include "platform/notifier.h"
#include "shell/download_files.h"
#include "shell/downloads.h"

namespace qv::test {
namespace {

using qv::FileProblem;
using shell::DownloadState;
using shell::DownloadStatus;

// Keeps each notification and its callbacks at the same index, so a test can fire the clicked
// callback of the nth notification shown.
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
  // 0.426 shows as 42%: the fraction is cut, not rounded, since rounding would give 43.
  auto running = shell::download_notice({"orders.xlsx", DownloadState::kRunning, 0.426});
  EXPECT_EQ(running.text, "正在下载 “orders.xlsx”… 42%");
  EXPECT_EQ(running.buttons, V{"取消"});
  // A negative progress leaves the percentage out entirely.
  EXPECT_EQ(shell::download_notice({"a.bin", DownloadState::kRunning, -1}).text,
            "正在下载 “a.bin”…");
  auto done = shell::download_notice({"orders (1).xlsx", DownloadState::kDone, 1});
  EXPECT_EQ(done.text, "已下载 “orders (1).xlsx”");
  EXPECT_EQ(done.buttons, (V{"打开", "打开所在文件夹"}));
  // With the fourth field set, the 打开 button is dropped and only the folder can be opened.
  auto program = shell::download_notice({"setup.exe", DownloadState::kDone, 1, true});
  EXPECT_EQ(program.buttons, V{"打开所在文件夹"});
  auto failed = shell::download_notice({"x.csv", DownloadState::kFailed, 0.5, false, true});
  EXPECT_NE(failed.text.find("失败"), std::string::npos);
  EXPECT_EQ(failed.buttons, V{"重试"});
  // The prompt keeps its two buttons whatever the number of names passed.
  EXPECT_EQ(shell::download_prompt("svc.example", {"a", "b", "c", "d"}).buttons,
            (V{"允许", "拒绝"}));
}

TEST(DownloadNotice, FailuresNameTheirCauseAndAKeptFileSaysWhereItIs) {
  using V = std::vector<std::string>;
  struct Case {
    std::optional<FileProblem> problem;
    std::string cause;
  };
  // With no file problem the cause is the connection; each FileProblem replaces it with its own
  // cause, and every failed text says no incomplete file was kept.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "连接中断或服务器出错"},
           {FileProblem::kDiskFull, "磁盘空间不足"},
           {FileProblem::kNoPermission, "没有写入下载文件夹的权限"},
           {FileProblem::kFolderMissing, "下载文件夹不存在"},
           {FileProblem::kNameTooLong, "文件名或路径太长"},
       }) {
    DownloadStatus failed{"x.csv", DownloadState::kFailed, 0.5, false, true, c.problem};
    EXPECT_EQ(shell::download_notice(failed).text,
              "下载 “x.csv” 失败：" + c.cause + "，没有保存不完整的文件。");
    if (c.problem) {
      // A named file problem must not also blame the connection.
      EXPECT_EQ(shell::download_notice(failed).text.find("连接中断"), std::string::npos);
    }
  }
  // kKept means the whole file exists under its part name because the rename failed; the seventh
  // field is that part name.
  DownloadStatus kept{"报表.xlsx",         DownloadState::kKept, 1, false, false,
                      FileProblem::kInUse, "报表.xlsx.part"};
  auto notice = shell::download_notice(kept);
  EXPECT_EQ(notice.text,
            "“报表.xlsx” 已完整下载，但未能改为这个名称：文件正被其他程序占用。完整的文件保存为 "
            "“报表.xlsx.part”。");
  // Offers 重试 and the folder, since the file is there to be found.
  EXPECT_EQ(notice.buttons, (V{"重试", "打开所在文件夹"}));
  EXPECT_EQ(notice.text.find("没有保存"), std::string::npos) << "the file is there";
}

// The engine let go of it (its view closed, its browser process gone): that cause, not the
// connection's; an interruption kept to resume says that 重试 goes on, and that data is kept.
TEST(DownloadNotice, AnEndTheEngineCausedAndAnInterruptionToResumeSayWhatHappened) {
  using V = std::vector<std::string>;
  DownloadStatus gone{"x.csv", DownloadState::kFailed, 0.5, false, true};
  // A cause set on the status takes the place of the connection text.
  gone.cause = "浏览器组件中止了下载";
  EXPECT_EQ(shell::download_notice(gone).text,
            "下载 “x.csv” 失败：浏览器组件中止了下载，没有保存不完整的文件。");
  EXPECT_EQ(shell::download_notice(gone).buttons, V{"重试"});
  DownloadStatus paused{"x.csv", DownloadState::kFailed, 0.5, false, true};
  // Setting resumable turns 失败 into 中断 and says that 重试 continues from the point where it stopped.
  paused.resumable = true;
  auto notice = shell::download_notice(paused);
  EXPECT_EQ(notice.text, "下载 “x.csv” 中断：连接中断或服务器出错。按“重试”从中断处继续。");
  EXPECT_EQ(notice.buttons, V{"重试"});
  EXPECT_EQ(notice.text.find("没有保存"), std::string::npos) << "its data is kept";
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

  // With main hidden, the running and cancelled states are not announced; the four ends that
  // follow each give one notification, in call order.
  main.visible = false;
  shell::announce_download_end(app, {"a.xlsx", DownloadState::kRunning, 0.5});
  shell::announce_download_end(app, {"a.xlsx", DownloadState::kCancelled, 0.5});
  EXPECT_TRUE(notifier->shown.empty()) << "only ends the user waits for";
  shell::announce_download_end(app, {"orders (1).xlsx", DownloadState::kDone, 1});
  shell::announce_download_end(app, {"b.csv", DownloadState::kFailed, 0.2});
  shell::announce_download_end(
      app, {"c.csv", DownloadState::kFailed, 0.2, false, false, FileProblem::kDiskFull});
  shell::announce_download_end(app, {"d.csv", DownloadState::kKept, 1, false, false,
                                     FileProblem::kNameTooLong, "d.csv.part"});
  // Four notifications: done, failed with no problem, disk full, and kept.
  ASSERT_EQ(notifier->shown.size(), 4u);
  EXPECT_EQ(notifier->shown[2].body, "c.csv：磁盘空间不足");
  // For a kept file, the body adds the name it was saved under.
  EXPECT_EQ(notifier->shown[3].body, "d.csv：文件名或路径太长，文件保存为 “d.csv.part”");
  EXPECT_EQ(notifier->shown[0].title, "下载完成");
  EXPECT_EQ(notifier->shown[0].body, "orders (1).xlsx");
  EXPECT_EQ(notifier->shown[1].title, "下载失败");
  EXPECT_TRUE(log.empty());
  // Clicking the first notification brings main back: shown, then unminimized, then focused, in
  // that order.
  notifier->callbacks[0].clicked();
  EXPECT_EQ(log, (Log{"main.show", "main.unminimize", "main.set_focus"}));

  // Without a notification service nothing else happens.
  FakeApp bare{std::make_shared<AppContext>(), log};
  bare.add_window("main").visible = false;
  // With no Notifier managed, this call must simply return without failing.
  shell::announce_download_end(bare, {"a", DownloadState::kDone, 1});
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// A folder in memory: names in it, and a problem that every step meets once it is set.
class MemoryDownloadFiles final : public platform::DownloadFiles {
 public:
  // Maps full path to content; the presence of a key is what makes a name taken.
  std::map<std::string, std::string> files;  // full path -> content
  // Once set, every create or move fails with this problem and changes nothing.
  std::optional<FileProblem> create_problem, move_problem;
  // Counts calls, so a test can see how many names were tried.
  int creates = 0, moves = 0;

  NameStep create_new(const std::string& folder, const std::string& name) override {
    ++creates;
    if (create_problem) return {false, create_problem};
    // emplace fails on an existing path, which reports the name as taken and leaves its content
    // untouched.
    return {!files.emplace(platform::path_in(folder, name), "").second, std::nullopt};
  }
  NameStep move_new(const std::string& from, const std::string& folder,
                    const std::string& name) override {
    ++moves;
    if (move_problem) return {false, move_problem};
    std::string to = platform::path_in(folder, name);
    // A taken destination is reported before the source is looked at, so nothing is ever
    // overwritten.
    if (files.count(to)) return {true, std::nullopt};
    // Extracting the node and inserting it under the new key moves the content without copying it;
    // a missing source stands for its folder having gone.
    auto node = files.extract(from);
    if (node.empty()) return {false, FileProblem::kFolderMissing};
    node.key() = to;
    files.insert(std::move(node));
    // Empty braces mean not taken and no problem, that is, the move succeeded.
    return {};
  }
  void remove(const std::string& path) override { files.erase(path); }
  bool exists(const std::string& path) override { return files.count(path) > 0; }
  std::optional<FileProblem> folder_problem(const std::string&, std::uint64_t) override {
    return std::nullopt;
  }
};

TEST(DownloadFiles, APartFileIsCreatedByUsUnderAFreeNameOrNothingIsWritten) {
  const std::string folder = "/dl";
  MemoryDownloadFiles fs;
  fs.files[platform::path_in(folder, "a.txt.part")] = "somebody's";
  NameReservations held;
  // a.txt.part already exists and this case twin of a.txt (1).part is held, so the first free name
  // is a.txt (2).part.
  held.hold(folder, "A.TXT (1).PART");  // a case twin the client handed out already
  auto part = shell::claim_part_file(fs, folder, "a.txt", held);
  ASSERT_FALSE(part.problem);
  EXPECT_EQ(part.name, "a.txt (2).part");
  EXPECT_EQ(part.path, platform::path_in(folder, "a.txt (2).part"));
  EXPECT_EQ(fs.files[platform::path_in(folder, "a.txt.part")], "somebody's");

  MemoryDownloadFiles refusing;
  refusing.create_problem = FileProblem::kNoPermission;
  // An empty set of reservations.
  auto refused = shell::claim_part_file(refusing, folder, "a.txt", {});
  EXPECT_EQ(refused.problem, FileProblem::kNoPermission);
  EXPECT_EQ(refusing.creates, 1) << "the first problem ends the search";
  EXPECT_TRUE(refusing.files.empty());
}

TEST(DownloadFiles, AFailedMoveKeepsTheCompleteFileAndSaysWhy) {
  const std::string folder = "/dl";
  const std::string temp = platform::path_in(folder, "r.pdf.part");
  // (the move's problem, whether the file is still there afterwards)
  for (auto problem : {FileProblem::kInUse, FileProblem::kNameTooLong, FileProblem::kOther}) {
    // For each problem the failed move leaves the complete file at its part path, marked as kept;
    // a retry, once the move works, then lands it on a free name.
    MemoryDownloadFiles fs;
    fs.files[temp] = "whole file";
    fs.move_problem = problem;
    auto placed = shell::place_download(fs, temp, folder, "r.pdf");
    EXPECT_EQ(placed.problem, problem);
    EXPECT_TRUE(placed.kept);
    EXPECT_EQ(placed.path, temp);
    EXPECT_EQ(fs.files[temp], "whole file");
    // The retry: the move now goes through, to a free name.
    fs.move_problem.reset();
    // The final name is taken in the meantime, so the retry lands on r (1).pdf and leaves "mine"
    // alone.
    fs.files[platform::path_in(folder, "r.pdf")] = "mine";
    placed = shell::place_download(fs, temp, folder, "r.pdf");
    EXPECT_FALSE(placed.problem);
    EXPECT_EQ(placed.path, platform::path_in(folder, "r (1).pdf"));
    EXPECT_EQ(fs.files[placed.path], "whole file");
    EXPECT_EQ(fs.files[platform::path_in(folder, "r.pdf")], "mine");
  }
  // The file itself gone (its folder removed): nothing is kept.
  MemoryDownloadFiles gone;
  auto placed = shell::place_download(gone, temp, folder, "r.pdf");
  // With no part file present, MemoryDownloadFiles reports the folder as missing, and nothing is
  // kept.
  EXPECT_EQ(placed.problem, FileProblem::kFolderMissing);
  EXPECT_FALSE(placed.kept);
}

}  // namespace
}  // namespace qv::test
