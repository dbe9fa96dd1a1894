#include "shell/downloads.h"

#include <cmath>

#include "platform/notifier.h"

namespace qv::shell {
namespace {

constexpr const char* kMainWindow = "main";

std::string quoted(const std::string& name) { return "“" + name + "”"; }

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
      DownloadNotice n{
          "下载 " + quoted(s.name) + " 失败：连接中断或服务器出错，没有保存不完整的文件。", {}};
      if (s.retry) n.buttons.push_back(kRetryButton);
      return n;
    }
    case DownloadState::kCancelled:
      return {"已取消下载 " + quoted(s.name) + "，没有保存不完整的文件。", {}};
    case DownloadState::kRefused:
      return {"已阻止来自页面中其他网站框架的自动下载 " + quoted(s.name) + "。", {}};
  }
  return {};
}

DownloadNotice download_prompt(const std::string& page_host,
                               const std::vector<std::string>& names) {
  std::string list;
  for (size_t i = 0; i < names.size() && i < 3; ++i) list += (i ? "、" : "") + quoted(names[i]);
  if (names.size() > 3) list += " 等 " + std::to_string(names.size()) + " 个文件";
  return {(page_host.empty() ? std::string("此页面") : page_host) + " 想要自动下载多个文件：" +
              list + "。是否允许？",
          {kAllowButton, kRefuseButton}};
}

void announce_download_end(App& app, const DownloadStatus& status) {
  if (status.state != DownloadState::kDone && status.state != DownloadState::kFailed) return;
  auto window = app.get_window(kMainWindow);
  if (window && window->is_visible()) return;
  auto* notifier = app.state<platform::Notifier>();
  if (!notifier) return;
  platform::DesktopNotification n;
  n.title = status.state == DownloadState::kDone ? "下载完成" : "下载失败";
  n.body =
      status.state == DownloadState::kDone ? status.name : status.name + "：连接中断或服务器出错";
  platform::Notifier::Callbacks callbacks;
  callbacks.clicked = [&app] { reveal(app); };
  notifier->show(std::move(n), std::move(callbacks));
}

}  // namespace qv::shell
