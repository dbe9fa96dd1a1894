// What the host tells the user about downloads, the same on every engine: the texts and buttons
// of the notice in the window's host strip, and the desktop notification at the end of a
// download while the window is hidden in the tray.
#pragma once

#include <string>
#include <vector>

#include "core/downloads.h"
#include "shell/shell.h"

namespace qv::shell {

inline constexpr const char* kOpenButton = "打开";
inline constexpr const char* kShowInFolderButton = "打开所在文件夹";
inline constexpr const char* kAllowButton = "允许";
inline constexpr const char* kRefuseButton = "拒绝";
inline constexpr const char* kCancelButton = "取消";
inline constexpr const char* kRetryButton = "重试";

// kKept: all of the file arrived, but it could not take its final name; it stays complete under
// the name in `kept`.
enum class DownloadState { kRunning, kDone, kFailed, kCancelled, kRefused, kKept };

struct DownloadStatus {
  std::string name;  // the file's name in the folder (when done: the name it got)
  DownloadState state = DownloadState::kRunning;
  double progress = -1;  // 0..1 while running; below 0 when the size is unknown
  bool runs_as_program = false;
  bool retry = false;  // the address can be fetched again (a failure offers "重试")
  // What the file system refused (failed, kept); none: the connection or the server failed.
  std::optional<FileProblem> problem = std::nullopt;
  std::string kept = {};  // kKept: the name the complete file has in the folder
  // A failure that left the engine's partial data to go on from: "重试" resumes it.
  bool resumable = false;
  // What ended it when neither the file system nor the connection did (the engine let go of it).
  const char* cause = nullptr;
};

struct DownloadNotice {
  std::string text;
  std::vector<std::string> buttons;  // in the order shown
};

DownloadNotice download_notice(const DownloadStatus& status);

// The question for downloads that a page starts on its own after its first: "允许" / "拒绝".
DownloadNotice download_prompt(const std::string& page_host, const std::vector<std::string>& names);

// The end of a download (done or failed) while `main` is hidden: a desktop notification through
// the app's platform::Notifier (none: nothing), whose click reveals `main`. Visible: nothing here,
// the notice in the window says it.
void announce_download_end(App& app, const DownloadStatus& status);

}  // namespace qv::shell
