// Rules for files that pages download: which downloads start, what they are called on disk,
// and which of them the host offers to open.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv {

// A file name the server or the page suggested, made safe to create in the downloads folder:
// no path separators (each becomes "_"), no control characters, no leading dots or spaces, no
// trailing dots or spaces, none of the characters or device names that Windows refuses, at most
// 200 bytes (the extension kept, UTF-8 never cut inside a character). Invalid UTF-8 bytes become
// "_". Chinese and other text stays as it is. Nothing usable left: "下载".
std::string sanitize_download_name(std::string_view suggested);

// The first of "name", "name (1).ext", "name (2).ext", ... that `taken` does not claim.
// "archive.tar.gz" counts ".tar.gz" as its extension.
std::string free_download_name(const std::string& name,
                               const std::function<bool(const std::string&)>& taken);

// Files that would run as programs (or run one) when opened with the desktop's default
// application: executables, installers, scripts, desktop entries, shortcuts. The host offers
// only their folder.
bool runs_as_program(std::string_view name);

// Whether a download may start. A page may start one download without a user gesture per page
// load (the export a request prepared); more wait for the user's answer; a gesture-less one
// from a frame of another origin than the page is refused. Downloads from a gesture always
// start.
enum class DownloadVerdict { kStart, kAsk, kRefuse };

struct DownloadAsk {
  bool user_gesture = false;
  bool from_frame = false;  // a frame inside the page started it, not the page itself
  std::string url;          // the address downloaded (blob: addresses carry their origin)
  std::string page_url;     // the top-level page of the view
};

// Counts one page load's gesture-less downloads; a new page load starts with a fresh one. The
// user's answer to the prompt holds for the rest of the page load, as browsers do.
class PageDownloads {
 public:
  DownloadVerdict admit(const DownloadAsk& ask);
  void answer(bool allow) { answer_ = allow ? Answer::kAllowed : Answer::kRefused; }

 private:
  enum class Answer { kNone, kAllowed, kRefused };
  int gestureless_ = 0;
  Answer answer_ = Answer::kNone;
};

}  // namespace qv
