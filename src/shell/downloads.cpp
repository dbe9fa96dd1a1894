/*
 * Builds the texts and buttons of the download notices and of the question about several automatic
 * downloads. It also raises a desktop notification when a download ends while `main` is hidden.
 * download_notice maps each DownloadState to exactly one notice. failure_cause prefers the
 * file-system problem, then the engine's cause, then a connection-failure text.
 * announce_download_end uses a notifier only when one is in the app's state.
 */
#include "shell/downloads.h"

#include <cmath>

#include "platform/notifier.h"

namespace qv::shell {
namespace {

constexpr const char* kMainWindow = "main";

std::string quoted(const std::string& name) { return "“" + name + "”"; }

std::string failure_cause(const DownloadStatus& s) {
  if (s.problem) return file_problem_text(*s.problem);
  return s.cause ? s.cause : "连接中断或服务器出错";
}

void reveal(App& app) {
  auto window = app.get_window(kMainWindow);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace

DownloadNotice download_notice(const DownloadStatus& s) {
  switch (s.state) {
    case DownloadState::kRunning: {
      std::string text = "正在下载 " + quoted(s.name) + "…";
      // Progress is capped at 1 and floored: 0.999 shows 99% and 1.2 shows 100%. A negative value,
      // meaning the size is unknown, shows no percentage.
      if (s.progress >= 0)
        text += " " +
                std::to_string(static_cast<int>(std::floor(std::min(s.progress, 1.0) * 100))) + "%";
      return {text, {kCancelButton}};
    }
    case DownloadState::kDone:
      if (s.runs_as_program)
        return {"已下载 " + quoted(s.name) + "。这是可以运行的程序，请确认来源后再打开。",
                {kShowInFolderButton}};
      return {"已下载 " + quoted(s.name), {kOpenButton, kShowInFolderButton}};
    case DownloadState::kFailed: {
      // A resumable failure offers only 重试. Otherwise 重试 is added only when the address can be
      // fetched again.
      if (s.resumable)
        return {
            "下载 " + quoted(s.name) + " 中断：" + failure_cause(s) + "。按“重试”从中断处继续。",
            {kRetryButton}};
      DownloadNotice n{
          "下载 " + quoted(s.name) + " 失败：" + failure_cause(s) + "，没有保存不完整的文件。", {}};
      if (s.retry) n.buttons.push_back(kRetryButton);
      return n;
    }
    case DownloadState::kKept:
      // 重试 tries the move again; the file is whole and can be found where it is.
      return {quoted(s.name) + " 已完整下载，但未能改为这个名称：" + failure_cause(s) +
                  "。完整的文件保存为 " + quoted(s.kept) + "。",
              {kRetryButton, kShowInFolderButton}};
    case DownloadState::kCancelled:
      return {"已取消下载 " + quoted(s.name) + "，没有保存不完整的文件。", {}};
    case DownloadState::kRefused:
      return {"已阻止来自页面中其他网站框架的自动下载 " + quoted(s.name) + "。", {}};
  }
  // A state value outside the enum gives an empty notice with no buttons.
  return {};
}

DownloadNotice download_prompt(const std::string& page_host,
                               const std::vector<std::string>& names) {
  std::string list;
  // At most three names are listed. Five names, for example, give the first three, then 等 5 个文件
  // with the full count.
  for (size_t i = 0; i < names.size() && i < 3; ++i) list += (i ? "、" : "") + quoted(names[i]);
  if (names.size() > 3) list += " 等 " + std::to_string(names.size()) + " 个文件";
  return {(page_host.empty() ? std::string("此页面") : page_host) + " 想要自动下载多个文件：" +
              list + "。是否允许？",
          {kAllowButton, kRefuseButton}};
}

void announce_download_end(App& app, const DownloadStatus& status) {
  // Only done, failed and kept downloads are announced; running, cancelled and refused ones never
  // are.
  if (status.state != DownloadState::kDone && status.state != DownloadState::kFailed &&
      status.state != DownloadState::kKept)
    return;
  auto window = app.get_window(kMainWindow);
  if (window && window->is_visible()) return;
  auto* notifier = app.state<platform::Notifier>();
  if (!notifier) return;
  platform::DesktopNotification n;
  switch (status.state) {
    case DownloadState::kDone:
      n.title = "下载完成";
      n.body = status.name;
      break;
    case DownloadState::kKept:
      n.title = "下载完成，但未能改名";
      n.body = status.name + "：" + failure_cause(status) + "，文件保存为 " + quoted(status.kept);
      break;
    default:
      n.title = "下载失败";
      n.body = status.name + "：" + failure_cause(status);
      break;
  }
  platform::Notifier::Callbacks callbacks;
  // The click handler holds the app by reference, so the App must outlive the notification's
  // callbacks.
  callbacks.clicked = [&app] { reveal(app); };
  notifier->show(std::move(n), std::move(callbacks));
}

}  // namespace qv::shell
