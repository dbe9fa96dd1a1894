// Rules for files that pages download: which downloads start, what they are called on disk,
// and which of them the host offers to open.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qv {

// A file name the server or the page suggested, made safe to create in the downloads folder:
// no path separators (each becomes "_"), no control characters, no invisible format characters
// (direction marks and overrides, isolates, zero-width characters, the byte-order mark: they
// make "invoice\u202etxt.exe" look like a text file), no leading dots or spaces, no trailing dots
// or spaces, none of the characters or device names that Windows refuses ("COM¹" included), at
// most 200 bytes (the extension kept, UTF-8 never cut inside a character). Invalid UTF-8 bytes
// become "_". Chinese and other text stays as it is. Nothing usable left: "下载".
std::string sanitize_download_name(std::string_view suggested);

// Why a download's file could not be made, written or given its final name.
enum class FileProblem {
  kNoPermission,
  kFolderMissing,
  kDiskFull,
  kNameTooLong,
  kReadOnly,
  kInUse,
  kBlocked,
  kNoFreeName,
  kOther,
};

// The cause as the user reads it, in Chinese ("磁盘空间不足").
const char* file_problem_text(FileProblem problem);

// One step on a name in the folder (a look, a creation, a move): whether the name was taken
// already, or what stopped the step. Anything but a plain "does not exist" is a problem.
struct NameStep {
  bool taken = false;
  std::optional<FileProblem> problem;
};

// The name a step got, or why none could be had.
struct NameChoice {
  std::string name;
  std::optional<FileProblem> problem;
  explicit operator bool() const { return !problem; }
};

// So many names tried without a free one: the folder is not one to fill further.
inline constexpr unsigned kMaxNameTries = 4000;

// The n-th candidate for a name: "name", "name (1).ext", "name (2).ext", ... ("archive.tar.gz"
// counts ".tar.gz" as its extension), never longer than a sanitised name.
std::string download_name_candidate(const std::string& name, unsigned n);

// Tries the candidates in order with `step` (a look, or the creation or move itself) until one
// is not taken. A problem ends the search at once with that problem; after kMaxNameTries taken
// names it ends with kNoFreeName.
NameChoice take_free_download_name(const std::string& name,
                                   const std::function<NameStep(const std::string&)>& step);

// The names the client has handed out and not yet released, compared without case: on Windows,
// and on case-insensitive folders elsewhere, "Report.pdf" and "report.pdf" are one file.
class NameReservations {
 public:
  bool holds(const std::string& folder, const std::string& name) const;
  void hold(const std::string& folder, const std::string& name);
  void release(const std::string& folder, const std::string& name);

 private:
  static std::string key(const std::string& folder, const std::string& name);
  std::set<std::string> keys_;
};

// Folds the case of the letters that file systems fold (ASCII, Latin-1, Greek, Cyrillic), for
// comparing names as a case-insensitive folder does.
std::string fold_name_case(std::string_view name);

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
  // The page is not the service's: its gesture-less download is counted per window.
  bool foreign_page = false;
};

// Counts one window's gesture-less downloads: the service's page gets one per page load, and
// new_page() starts a fresh count; a page of another origin (`foreign_page`) gets one per window,
// whatever it loads or reloads, and is refused further ones. The user's answer to the prompt
// holds for the rest of the page load, as browsers do.
class PageDownloads {
 public:
  DownloadVerdict admit(const DownloadAsk& ask);
  void answer(bool allow) { answer_ = allow ? Answer::kAllowed : Answer::kRefused; }
  void new_page() {
    gestureless_ = 0;
    answer_ = Answer::kNone;
  }

 private:
  enum class Answer { kNone, kAllowed, kRefused };
  int gestureless_ = 0;
  int foreign_pages_ = 0;  // gesture-less downloads of foreign pages in this window
  Answer answer_ = Answer::kNone;
};

}  // namespace qv
