// Downloads on WebView2. Left to itself the engine would pick the name and show a download
// dialog of its own. Here every download is Handled: its file is a temporary file we create in
// the Downloads folder ("<name>.part", never an existing file; the engine writes over a
// ResultFilePath that exists, as documented), renamed to a free final name only once it has
// completed, so nothing is ever replaced and no partial file sits under the final name. The file
// work runs away from the UI thread, the engine waiting under the event's deferral. Whether a
// download may start at all is the portable rule's; one that must wait for the user's answer
// waits under the same deferral.
//
// The runtime stops raising StateChanged for a download whose view has closed (a known runtime
// issue): a popup that opened only for a file is hidden, not closed, until its downloads end,
// and a timer asks every running download's get_State as well. After a view closes "most
// methods will fail": a download whose state cannot be read, or whose browser process is gone,
// has lost its engine and ends as failed, its partial file removed. An interruption the engine
// can resume keeps its partial data until the user resumes it (重试) or lets it go (关闭).
//
// The engine says neither whether a gesture started a download nor which frame did. A gesture:
// a navigation the engine reported as the user's to the same address (a link clicked), or a
// button or key press in this view's own window, in front and shown, within the last second
// (a[download] clicked, the context menu's "save link"; own_input_win.h). A frame: a frame of the
// page navigated to that address (an attachment loaded in a frame); DownloadStarting names no
// frame, and no frame object of the engine has downloads of its own. While the page holds a
// frame of another origin, any download without a gesture may be that frame's, whatever the
// file's origin; otherwise it is the page's own (core/window_rules.h). A page brought back from
// the history counts as holding one.
#include "shell/win/downloads_win.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/downloads.h"
#include "core/url.h"
#include "core/window_rules.h"
#include "platform/downloads.h"
#include "platform/platform.h"
#include "platform/win_owners.h"
#include "platform/win_strings.h"
#include "shell/download_files.h"
#include "shell/downloads.h"
#include "shell/host_commands.h"
#include "shell/win/com_win.h"
#include "shell/win/host_strip_win.h"
#include "shell/win/navigation_guard_win.h"
#include "shell/win/own_input_win.h"
#include "shell/win/popup_win.h"
#include "shell/win/win_parts.h"

QV_WEBVIEW2_IID(ICoreWebView2_4)
QV_WEBVIEW2_IID(ICoreWebView2DownloadStartingEventHandler)
QV_WEBVIEW2_IID(ICoreWebView2BytesReceivedChangedEventHandler)
QV_WEBVIEW2_IID(ICoreWebView2StateChangedEventHandler)

namespace qv::shell::win {
namespace {

using qv::win::narrow;
using qv::win::wide;

constexpr int kStripHeight = 40;
constexpr int kButtonWidth = 96;
constexpr int kCloseWidth = 56;
constexpr int kMargin = 6;
constexpr int kCloseId = 100;
constexpr const char* kCloseButton = "关闭";
constexpr size_t kEndedShown = 3;
constexpr UINT kPollMs = 1000;
// How long an interruption the engine may resume by itself is waited for.
constexpr ULONGLONG kResumeWaitMs = 20000;
constexpr const wchar_t* kWatchClass = L"qv-download-watch";
constexpr const char* kEngineGone = "浏览器组件中止了下载";

std::string base_name(const std::string& path) {
  auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string name_of_url(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  return sanitize_download_name(path.substr(path.rfind('/') + 1));
}

std::string host_of(const std::string& url) {
  auto origin = origin_of(url);
  if (!origin) return {};
  return origin->substr(origin->find("://") + 3);
}

// ---- The notice strip ------------------------------------------------------------------------

// A text and its buttons in a native strip; the buttons report their label. Deleted with its
// window only through its owner.
class NoticeStrip {
 public:
  using Pressed = std::function<void(const std::string& button)>;

  NoticeStrip(HWND parent, std::function<void()> refit) : refit_(std::move(refit)) {
    register_class();
    if (!IsWindow(parent)) return;
    HINSTANCE module = GetModuleHandleW(nullptr);
    hwnd_ = CreateWindowExW(0, kDownloadNoticeClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                            parent, nullptr, module, nullptr);
    if (!hwnd_) return;
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    font_.follow(hwnd_);
    text_ = child(L"STATIC", "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 0);
  }
  ~NoticeStrip() {
    if (hwnd_) {
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
    if (refit_) refit_();  // the view takes the room back
  }
  // Gone with the application: nothing is laid out again.
  void detach() { refit_ = nullptr; }
  NoticeStrip(const NoticeStrip&) = delete;
  NoticeStrip& operator=(const NoticeStrip&) = delete;

  void show(const DownloadNotice& notice, bool closable, Pressed pressed) {
    pressed_ = std::move(pressed);
    if (!hwnd_) return;
    // The buttons first: whoever reads the new text finds the buttons that go with it.
    std::vector<std::string> labels = notice.buttons;
    if (closable) labels.push_back(kCloseButton);
    if (labels != labels_) {
      for (HWND b : buttons_) DestroyWindow(b);
      buttons_.clear();
      labels_ = labels;
      for (size_t i = 0; i < labels_.size(); ++i) {
        const bool close = closable && i + 1 == labels_.size();
        buttons_.push_back(child(L"BUTTON", labels_[i], BS_PUSHBUTTON | WS_TABSTOP,
                                 close ? kCloseId : static_cast<int>(i + 1)));
      }
      layout();
    }
    SetWindowTextW(text_, wide(notice.text).c_str());
    if (!IsWindowVisible(hwnd_)) {
      ShowWindow(hwnd_, SW_SHOWNA);
      if (refit_) refit_();
    }
  }

 private:
  HWND child(const wchar_t* cls, const std::string& text, DWORD style, int id) {
    HWND w = CreateWindowExW(0, cls, wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                             hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             GetModuleHandleW(nullptr), nullptr);
    font_.give(w);
    return w;
  }

  void layout() {
    RECT r{};
    GetClientRect(hwnd_, &r);
    font_.follow(hwnd_);
    auto length = [this](int value) { return strip_length(hwnd_, value); };
    const int margin = length(kMargin);
    const int button_h = length(kStripHeight) - 2 * margin;
    int x = r.right - margin;
    for (size_t i = buttons_.size(); i-- > 0;) {
      const int w = length(labels_[i] == kCloseButton ? kCloseWidth : kButtonWidth);
      x -= w;
      MoveWindow(buttons_[i], x, margin, w, button_h, TRUE);
      x -= margin;
    }
    const int inset = length(4);
    MoveWindow(text_, margin, margin + inset, std::max(0, x - margin), button_h - inset, TRUE);
  }

  static void register_class() {
    register_window_class(kDownloadNoticeClass, proc, 0, GetSysColorBrush(COLOR_INFOBK));
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<NoticeStrip*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
      case WM_SIZE:
        if (self) self->layout();
        break;
      case WM_COMMAND: {
        if (!self || HIWORD(wparam) != BN_CLICKED) break;
        const int id = LOWORD(wparam);
        std::string label;
        if (id == kCloseId)
          label = kCloseButton;
        else if (id >= 1 && static_cast<size_t>(id) <= self->labels_.size())
          label = self->labels_[static_cast<size_t>(id) - 1];
        // The owner may delete this strip in answer: the handler is the last use of it.
        if (!label.empty() && self->pressed_) {
          auto pressed = self->pressed_;
          pressed(label);
        }
        return 0;
      }
      case WM_CTLCOLORSTATIC:
        SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_INFOBK));
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  HWND hwnd_ = nullptr;
  HWND text_ = nullptr;
  StripFont font_;
  std::vector<HWND> buttons_;
  std::vector<std::string> labels_;
  Pressed pressed_;
  std::function<void()> refit_;
};

// ---- The application's downloads -------------------------------------------------------------

// One page load of one view: its allowance of downloads without a gesture.
struct PageState {
  PageDownloads downloads;
  std::string url;
};

struct Item {
  uint64_t id = 0;
  ComPtr<ICoreWebView2DownloadOperation> operation;
  ComPtr<ICoreWebView2DownloadStartingEventArgs> args;  // until the destination is given
  ComPtr<ICoreWebView2Deferral> deferral;               // while the user is asked
  std::string url, name, folder, temp, final_path;
  DownloadState state = DownloadState::kRunning;
  std::optional<FileProblem> problem;  // what the file system refused, when it did
  bool quiet = false;                  // refused by the user: the end needs no notice of its own
  bool ending = false;                 // its end is being settled (the file moved or removed)
  bool engine_gone = false;            // the engine let go of it: no state, no view, no process
  bool paused = false;                 // interrupted, the engine's partial data kept to resume
  bool refetch = false;                // its address answers with an attachment: fetched again
  HWND view_window = nullptr;          // the window of the view that started it
  ULONGLONG interrupted_at = 0;        // when an interruption that may resume began
  bool watched = false;                // its events are hooked (tokens are opaque: no value says)
  EventRegistrationToken bytes_token{}, state_token{};
  std::unique_ptr<NoticeStrip> strip;
};

struct Prompt {
  std::weak_ptr<PageState> page;
  std::string host;
  std::vector<uint64_t> waiting;
  std::unique_ptr<NoticeStrip> strip;
};

class Downloads {
 public:
  explicit Downloads(App& app) : app_(app), work_(app) {}
  ~Downloads() { end(); }

  // The engine's objects go while the engine is still there; running downloads end with it.
  void end() {
    watch_window_.reset();
    std::shared_ptr<platform::DownloadFiles> files;  // only when there is a file to remove
    for (auto& [id, item] : items_) {
      unwatch(*item);
      if (item->strip) item->strip->detach();
      if (item->args) item->args->put_Cancel(TRUE);
      if (item->deferral) item->deferral->Complete();
      // What is left unfinished goes with the program; nothing partial stays in the folder.
      if (!item->temp.empty() && !item->ending &&
          (item->state == DownloadState::kRunning || item->paused)) {
        if (item->operation) item->operation->Cancel();
        if (!files) files = download_files(app_);
        files->remove(item->temp);
      }
    }
    for (auto& [key, prompt] : prompts_)
      if (prompt.strip) prompt.strip->detach();
    items_.clear();
    prompts_.clear();
  }

  void started(HWND view_parent, const std::shared_ptr<PageState>& page,
               ICoreWebView2DownloadStartingEventArgs* args, const Requester& by) {
    auto item = std::make_unique<Item>();
    item->id = ++next_;
    item->args = ComPtr<ICoreWebView2DownloadStartingEventArgs>::retain(args);
    args->get_DownloadOperation(item->operation.put());
    CoString uri, suggested;
    if (item->operation) item->operation->get_Uri(uri.put());
    item->url = uri.utf8();
    // The engine's own choice of name (from the server's Content-Disposition or the address),
    // made safe again: only its last part, and never a name of its folder.
    args->get_ResultFilePath(suggested.put());
    item->name = sanitize_download_name(base_name(suggested.utf8()));
    if (!suggested.get() || !*suggested.get()) item->name = name_of_url(item->url);
    // Sent as an attachment: a navigation there downloads it again, and leaves the page alone.
    CoString disposition;
    if (item->operation) item->operation->get_ContentDisposition(disposition.put());
    const std::string scheme = ascii_lower(item->url.substr(0, item->url.find(':')));
    item->refetch = (scheme == "https" || scheme == "http") &&
                    ascii_lower(disposition.utf8()).rfind("attachment", 0) == 0;
    // Never the engine's own download dialog.
    args->put_Handled(TRUE);
    fallback_parent_ = view_parent;
    item->view_window = view_parent;

    DownloadVerdict verdict = admit_download(page->downloads, item->url, page->url, by);
    Item& it = *item;
    items_[it.id] = std::move(item);
    switch (verdict) {
      case DownloadVerdict::kRefuse:
        args->put_Cancel(TRUE);
        it.args.reset();
        it.state = DownloadState::kRefused;
        it.quiet = true;
        notice(it);
        close_idle_popups();
        return;
      case DownloadVerdict::kAsk:
        args->GetDeferral(it.deferral.put());
        ask(page, it);
        return;
      case DownloadVerdict::kStart:
        args->GetDeferral(it.deferral.put());
        start(it);
        return;
    }
  }

  // The browser process is gone, and every download's engine with it: each ends now, with its
  // cause; what waited for the user's answer goes quietly (its page went too).
  void engine_lost() {
    std::vector<uint64_t> waiting;
    for (auto& [id, item] : items_) {
      if (item->ending) continue;
      if (item->state == DownloadState::kRunning && item->temp.empty()) {
        waiting.push_back(id);
      } else if (item->state == DownloadState::kRunning || item->paused) {
        let_go(*item);
      }
    }
    for (uint64_t id : waiting) {
      Item& item = *items_[id];
      item.args.reset();
      if (auto deferral = std::move(item.deferral)) deferral->Complete();
      forget(id);
    }
    prompts_.clear();
  }

  // A popup that showed no page, left to a download: hidden until its downloads end, then
  // closed (its view must live while they run).
  void close_when_done(HWND popup) {
    ShowWindow(popup, SW_HIDE);
    idle_popups_.insert(popup);
    close_idle_popups();
  }

 private:
  // Where the notices go: `main`'s window above its view; the asking view's window when `main`
  // has none.
  HostedWebView* main_view() const {
    auto main = app_.get_window("main");
    return main ? dynamic_cast<HostedWebView*>(main->webview()) : nullptr;
  }
  HWND notice_parent() const {
    if (auto* view = main_view()) return view->parent_window();
    return fallback_parent_;
  }
  std::function<void()> refit() {
    App* app = &app_;
    HWND fallback = fallback_parent_;
    return [app, fallback] {
      auto main = app->get_window("main");
      if (auto* view = main ? dynamic_cast<HostedWebView*>(main->webview()) : nullptr) {
        view->fit();
      } else if (IsWindow(fallback)) {
        RECT r{};
        GetClientRect(fallback, &r);
        SendMessageW(fallback, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right, r.bottom));
      }
    };
  }

  // The temporary file is made off the UI thread; the engine waits under the deferral.
  void start(Item& item) {
    item.folder = platform::downloads_folder();
    const uint64_t id = item.id;
    work_.run([this, id, files = download_files(app_), folder = item.folder, name = item.name,
               held = reserved_] {
      PartFile part = claim_part_file(*files, folder, name, held);
      return [this, id, part] { claimed(id, part); };
    });
  }

  void claimed(uint64_t id, const PartFile& part) {
    auto found = items_.find(id);
    if (found == items_.end()) {
      if (!part.problem) download_files(app_)->remove(part.path);
      return;
    }
    Item& item = *found->second;
    auto deferral = std::move(item.deferral);
    if (part.problem) {
      // Nothing was written, and the engine writes nothing either.
      if (item.args) item.args->put_Cancel(TRUE);
      item.args.reset();
      item.state = DownloadState::kFailed;
      item.problem = part.problem;
      if (deferral) deferral->Complete();
      return ended(item);
    }
    item.temp = part.path;
    reserved_.hold(item.folder, part.name);
    if (item.args) item.args->put_ResultFilePath(wide(item.temp).c_str());
    item.args.reset();
    watch(item);
    if (deferral) deferral->Complete();
    notice(item);
  }

  void watch(Item& item) {
    if (!item.operation) return;
    const uint64_t id = item.id;
    auto bytes = make_handler<ICoreWebView2BytesReceivedChangedEventHandler>(
        [this, id](ICoreWebView2DownloadOperation*, IUnknown*) -> HRESULT {
          if (auto it = items_.find(id);
              it != items_.end() && it->second->state == DownloadState::kRunning)
            notice(*it->second);
          return S_OK;
        });
    item.operation->add_BytesReceivedChanged(bytes.get(), &item.bytes_token);
    auto state = make_handler<ICoreWebView2StateChangedEventHandler>(
        [this, id](ICoreWebView2DownloadOperation*, IUnknown*) -> HRESULT {
          state_changed(id);
          return S_OK;
        });
    item.operation->add_StateChanged(state.get(), &item.state_token);
    item.watched = true;
    poll();
  }

  void unwatch(Item& item) {
    if (!item.operation || !std::exchange(item.watched, false)) return;
    item.operation->remove_BytesReceivedChanged(item.bytes_token);
    item.operation->remove_StateChanged(item.state_token);
  }

  // The fallback for events that never come: every running download's state, once a second,
  // while there are any.
  void poll() {
    if (!watch_window_) {
      register_window_class(kWatchClass, watch_proc, 0, nullptr);
      watch_window_.reset(CreateWindowExW(0, kWatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          GetModuleHandleW(nullptr), nullptr));
      if (!watch_window_) return;
      SetWindowLongPtrW(watch_window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    SetTimer(watch_window_.get(), 1, kPollMs, nullptr);
  }

  static LRESULT CALLBACK watch_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Downloads*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message != WM_TIMER || !self) return DefWindowProcW(hwnd, message, wparam, lparam);
    std::vector<uint64_t> running;
    for (auto& [id, item] : self->items_)
      if (item->state == DownloadState::kRunning && item->operation && !item->temp.empty())
        running.push_back(id);
    if (running.empty()) KillTimer(hwnd, 1);
    for (uint64_t id : running) self->state_changed(id);
    return 0;
  }

  // A reason the engine may recover from by itself: it resumes the download without us.
  static bool may_resume(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    return reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE ||
           reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH ||
           reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT;
  }

  static std::optional<FileProblem> problem_of(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    switch (reason) {
      case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED:
        return FileProblem::kNoPermission;
      case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE:
      case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_LARGE:
        return FileProblem::kDiskFull;
      case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG:
        return FileProblem::kNameTooLong;
      case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TRANSIENT_ERROR:
        return FileProblem::kInUse;
      case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_MALICIOUS:
      case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_BLOCKED_BY_POLICY:
      case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_SECURITY_CHECK_FAILED:
        return FileProblem::kBlocked;
      case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED:
        return FileProblem::kOther;
      default:
        return std::nullopt;  // the network or the server
    }
  }

  void state_changed(uint64_t id) {
    auto found = items_.find(id);
    if (found == items_.end()) return;
    Item& item = *found->second;
    if (item.state != DownloadState::kRunning || item.ending || !item.operation) return;
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    // Unreadable: its view has closed and the engine answers for it no more.
    if (FAILED(item.operation->get_State(&state))) return let_go(item);
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
      item.interrupted_at = 0;
      return;
    }
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) return place(item);
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    item.operation->get_InterruptReason(&reason);
    if (reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED)
      return discard(item, DownloadState::kCancelled);
    if (may_resume(reason)) {
      // Still the engine's to finish: watched (the timer) until it does or the wait is over.
      if (!item.interrupted_at) item.interrupted_at = GetTickCount64();
      poll();
      if (GetTickCount64() - item.interrupted_at < kResumeWaitMs) return;
    }
    item.problem = problem_of(reason);
    // The connection broke, and the engine can go on from where it stopped: the user may.
    BOOL can_resume = FALSE;
    if (!item.problem && SUCCEEDED(item.operation->get_CanResume(&can_resume)) && can_resume)
      return pause(item);
    // Given up: the engine discards its own partial data too.
    item.operation->Cancel();
    discard(item, DownloadState::kFailed);
  }

  void pause(Item& item) {
    item.paused = true;
    item.interrupted_at = 0;
    item.state = DownloadState::kFailed;
    ended(item);
  }

  // 重试 of a paused download: the engine goes on with the data it has.
  void resume(Item& item) {
    item.paused = false;
    item.state = DownloadState::kRunning;
    item.problem.reset();
    if (FAILED(item.operation->Resume())) return let_go(item);
    poll();
    notice(item);
  }

  // The engine has let go of it (its view closed, its browser process gone): told so, and
  // nothing of it stays in the folder.
  void let_go(Item& item) {
    item.engine_gone = true;
    item.paused = false;
    item.state = DownloadState::kRunning;
    item.problem.reset();
    item.operation->Cancel();  // may fail as well; the file goes either way
    discard(item, DownloadState::kFailed);
  }

  // The completed file to its final name, off the UI thread; "重试" of a kept file comes here.
  void place(Item& item) {
    item.ending = true;
    unwatch(item);
    const uint64_t id = item.id;
    work_.run([this, id, files = download_files(app_), temp = item.temp, folder = item.folder,
               name = item.name] {
      Placed placed = place_download(*files, temp, folder, name);
      return [this, id, placed] {
        auto found = items_.find(id);
        if (found == items_.end()) return;
        Item& item = *found->second;
        item.ending = false;
        item.problem = placed.problem;
        if (!placed.problem) {
          release(item);
          item.final_path = placed.path;
          item.name = base_name(item.final_path);
          item.state = DownloadState::kDone;
        } else {
          std::fprintf(stderr, "download %s: %s\n", item.name.c_str(),
                       file_problem_text(*placed.problem));
          if (placed.kept) {
            item.final_path = placed.path;  // 打开所在文件夹 finds it there
          } else {
            release(item);
          }
          item.state = placed.kept ? DownloadState::kKept : DownloadState::kFailed;
        }
        ended(item);
      };
    });
  }

  // What arrived is not the file: it goes, and nothing carries the final name. A failed write
  // is told by the folder itself (gone, full) when the engine's reason does not say.
  void discard(Item& item, DownloadState state) {
    item.ending = true;
    unwatch(item);
    const uint64_t id = item.id;
    const bool ask_folder = state == DownloadState::kFailed && !item.engine_gone &&
                            (!item.problem || item.problem == FileProblem::kOther);
    INT64 size = 0;
    if (FAILED(item.operation->get_TotalBytesToReceive(&size))) size = 0;
    work_.run([this, id, files = download_files(app_), temp = item.temp, folder = item.folder,
               ask_folder, state, size] {
      std::optional<FileProblem> problem;
      if (ask_folder) problem = files->folder_problem(folder, size > 0 ? uint64_t(size) : 0);
      files->remove(temp);
      return [this, id, problem, state] {
        auto found = items_.find(id);
        if (found == items_.end()) return;
        Item& item = *found->second;
        item.ending = false;
        if (problem) item.problem = problem;
        item.state = state;
        release(item);
        ended(item);
      };
    });
  }

  void release(Item& item) {
    if (!item.temp.empty()) reserved_.release(item.folder, base_name(item.temp));
  }

  void ended(Item& item) {
    close_idle_popups();
    if (item.quiet) return forget(item.id);
    notice(item);
    announce_download_end(app_, status_of(item));
  }

  // Hidden popups whose downloads have all ended go now.
  void close_idle_popups() {
    for (auto it = idle_popups_.begin(); it != idle_popups_.end();) {
      const HWND popup = *it;
      const bool busy = std::any_of(items_.begin(), items_.end(), [popup](const auto& entry) {
        return entry.second->view_window == popup && entry.second->state == DownloadState::kRunning;
      });
      if (busy) {
        ++it;
        continue;
      }
      it = idle_popups_.erase(it);
      if (IsWindow(popup)) PostMessageW(popup, WM_CLOSE, 0, 0);
    }
  }

  static DownloadStatus status_of(const Item& item) {
    DownloadStatus status{item.name, item.state};
    status.problem = item.problem;
    if (item.state == DownloadState::kKept) status.kept = base_name(item.temp);
    if (item.engine_gone) status.cause = kEngineGone;
    status.resumable = item.paused;
    status.retry = item.state == DownloadState::kFailed && (item.paused || item.refetch);
    return status;
  }

  // The question for the page's waiting downloads, one strip per page load.
  void ask(const std::shared_ptr<PageState>& page, Item& item) {
    auto& prompt = prompts_[page.get()];
    if (!prompt.strip) {
      prompt.page = page;
      prompt.host = host_of(page->url);
      prompt.strip = std::make_unique<NoticeStrip>(notice_parent(), refit());
    }
    prompt.waiting.push_back(item.id);
    std::vector<std::string> names;
    for (uint64_t id : prompt.waiting)
      if (auto it = items_.find(id); it != items_.end()) names.push_back(it->second->name);
    PageState* key = page.get();
    prompt.strip->show(
        download_prompt(prompt.host, names), false, [this, key](const std::string& button) {
          app_.post([this, key, allow = button == kAllowButton] { answer(key, allow); });
        });
  }

  void answer(PageState* key, bool allow) {
    auto node = prompts_.extract(key);
    if (node.empty()) return;
    Prompt& prompt = node.mapped();
    if (auto page = prompt.page.lock()) page->downloads.answer(allow);
    for (uint64_t id : prompt.waiting) {
      auto found = items_.find(id);
      if (found == items_.end()) continue;
      Item& item = *found->second;
      if (allow) {
        start(item);  // completes the deferral once the file is there
        continue;
      }
      auto deferral = std::move(item.deferral);
      if (item.args) item.args->put_Cancel(TRUE);
      item.args.reset();
      item.quiet = true;
      item.state = DownloadState::kCancelled;
      if (deferral) deferral->Complete();
      forget(id);
    }
    close_idle_popups();
  }

  void notice(Item& item) {
    if (!item.strip) {
      drop_old_notices();
      item.strip = std::make_unique<NoticeStrip>(notice_parent(), refit());
    }
    DownloadStatus status = status_of(item);
    if (item.state == DownloadState::kRunning && item.operation) {
      INT64 received = 0, total = 0;
      if (SUCCEEDED(item.operation->get_BytesReceived(&received)) &&
          SUCCEEDED(item.operation->get_TotalBytesToReceive(&total)) && total > 0)
        status.progress = static_cast<double>(received) / static_cast<double>(total);
    }
    if (item.state == DownloadState::kDone)
      status.runs_as_program = platform::opens_as_program(item.final_path);
    const uint64_t id = item.id;
    item.strip->show(download_notice(status), item.state != DownloadState::kRunning,
                     [this, id](const std::string& button) {
                       app_.post([this, id, button] { pressed(id, button); });
                     });
  }

  void pressed(uint64_t id, const std::string& button) {
    auto found = items_.find(id);
    if (found == items_.end()) return;
    Item& item = *found->second;
    if (button == kCancelButton) {
      // An engine that no longer answers for it cannot cancel it: it ends here all the same.
      if (item.operation && FAILED(item.operation->Cancel()) && !item.ending) let_go(item);
    } else if (button == kRetryButton && item.paused && !item.ending) {
      resume(item);
    } else if (button == kRetryButton && item.state == DownloadState::kFailed && item.refetch) {
      // Fetched again as the host's own load: the address answers with the file, the page stays.
      // Not while the engine is being replaced: the window's address waits to be shown again.
      auto* view = main_view();
      if (!view || !view->has_engine()) return;
      const std::string url = item.url;
      forget(id);
      (void)view->navigate(url);
    } else if (button == kOpenButton) {
      if (!item.final_path.empty() && !platform::opens_as_program(item.final_path))
        (void)open_url(app_, item.final_path);
    } else if (button == kShowInFolderButton) {
      (void)reveal_item_in_dir(app_, item.final_path);
    } else if (button == kRetryButton && item.state == DownloadState::kKept && !item.ending) {
      place(item);
    } else if (button == kCloseButton) {
      forget(id);
    }
  }

  // The strip keeps the last few ended downloads; running ones always stay.
  void drop_old_notices() {
    std::vector<uint64_t> ended;
    for (auto& [id, item] : items_)
      if (item->strip && item->state != DownloadState::kRunning) ended.push_back(id);
    if (ended.size() < kEndedShown) return;
    std::sort(ended.begin(), ended.end());
    for (size_t i = 0; i + kEndedShown - 1 < ended.size(); ++i) forget(ended[i]);
  }

  void forget(uint64_t id) {
    auto node = items_.extract(id);
    if (node.empty()) return;
    Item& item = *node.mapped();
    unwatch(item);
    // Let go of before it was resumed: the engine drops its data, and the partial file goes.
    if (item.paused) {
      item.operation->Cancel();
      release(item);
      work_.run([files = download_files(app_), temp = item.temp] {
        files->remove(temp);
        return [] {};
      });
    }
  }

  App& app_;
  std::map<uint64_t, std::unique_ptr<Item>> items_;
  std::map<PageState*, Prompt> prompts_;
  NameReservations reserved_;
  std::set<HWND> idle_popups_;
  HWND fallback_parent_ = nullptr;
  uint64_t next_ = 0;
  qv::win::OwnedWindow watch_window_;
  FileWork work_;  // last: its answers need everything above
};

Downloads& downloads(App& app) {
  if (!app.state<Downloads>()) app.manage(std::make_shared<Downloads>(app));
  return *app.state<Downloads>();
}

// ---- One view --------------------------------------------------------------------------------

class WinViewDownloads final : public ViewDownloads {
 public:
  WinViewDownloads(App& app, HWND parent, ComPtr<ICoreWebView2> webview,
                   ComPtr<ICoreWebView2_4> webview4)
      : app_(app), parent_(parent), webview_(std::move(webview)), webview4_(std::move(webview4)) {
    std::weak_ptr<int> life = life_;
    auto starting = make_handler<ICoreWebView2DownloadStartingEventHandler>(
        [this, life](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
          if (!life.expired() && args) on_download(args);
          return S_OK;
        });
    webview4_->add_DownloadStarting(starting.get(), &starting_token_);
    auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        [this, life](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
          if (life.expired() || !args) return S_OK;
          BOOL user = FALSE;
          args->get_IsUserInitiated(&user);
          if (user) remember(user_navigations_, args);
          history_step_ = history_step(args);
          return S_OK;
        });
    webview_->add_NavigationStarting(navigation.get(), &navigation_token_);
    auto frame = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        [this, life](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
          if (life.expired() || !args) return S_OK;
          remember(frame_navigations_, args);
          if (!frame_navigations_.empty() && foreign_frame(frame_navigations_.back(), page_->url))
            foreign_frames_ = true;
          return S_OK;
        });
    webview_->add_FrameNavigationStarting(frame.get(), &frame_token_);
    // A new document: its own allowance of downloads without a gesture.
    auto loading = make_handler<ICoreWebView2ContentLoadingEventHandler>(
        [this, life](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
          if (life.expired()) return S_OK;
          showed_a_page_ = true;
          CoString source;
          std::string url;
          if (SUCCEEDED(webview_->get_Source(source.put()))) url = source.utf8();
          page_ = page_for(url);
          page_->url = url;
          frame_navigations_.clear();
          // A page brought back from the history may hold frames that never navigate again.
          foreign_frames_ = std::exchange(history_step_, false);
          return S_OK;
        });
    webview_->add_ContentLoading(loading.get(), &loading_token_);
  }

  ~WinViewDownloads() override {
    life_.reset();
    webview4_->remove_DownloadStarting(starting_token_);
    webview_->remove_NavigationStarting(navigation_token_);
    webview_->remove_FrameNavigationStarting(frame_token_);
    webview_->remove_ContentLoading(loading_token_);
  }

 private:
  static void remember(std::deque<std::string>& list,
                       ICoreWebView2NavigationStartingEventArgs* args) {
    CoString uri;
    if (FAILED(args->get_Uri(uri.put()))) return;
    list.push_back(uri.utf8());
    if (list.size() > 64) list.pop_front();
  }
  static bool contains(const std::deque<std::string>& list, const std::string& url) {
    return std::find(list.begin(), list.end(), url) != list.end();
  }

  // A page of the service gets its own allowance of downloads without a gesture each load; the
  // pages of any other site in this window share one, with the user's answer, for as long as
  // the window lives: a foreign page that reloads itself gets no new allowance.
  std::shared_ptr<PageState> page_for(const std::string& url) {
    if (origin_of(url) == app_.context().service_origin()) return std::make_shared<PageState>();
    if (!foreign_pages_) foreign_pages_ = std::make_shared<PageState>();
    return foreign_pages_;
  }

  // Input to this window is a gesture, whichever of its frames it reached. Without one: a frame
  // that navigated to the file loaded it, and while the page holds a frame of another origin
  // that may be the one (it can load any site's file, the service's too), whatever the file's
  // origin; the page itself, while it holds no frame of another origin; else the engine cannot
  // say, and the rule takes the stricter answer.
  Requester who_asked(const std::string& url) const {
    if (contains(user_navigations_, url) || own_input(app_).recent_to(parent_))
      return {Asker::kTopDocument, {}, true};
    if (foreign_frames_) return {Asker::kUnknown, {}, false};
    if (contains(frame_navigations_, url)) return {Asker::kFrame, url, false};
    return {Asker::kTopDocument, {}, false};
  }

  void on_download(ICoreWebView2DownloadStartingEventArgs* args) {
    ComPtr<ICoreWebView2DownloadOperation> operation;
    CoString uri;
    if (SUCCEEDED(args->get_DownloadOperation(operation.put())) && operation)
      operation->get_Uri(uri.put());
    const std::string url = uri.utf8();
    if (page_->url.empty()) {
      CoString source;
      if (SUCCEEDED(webview_->get_Source(source.put()))) page_ = page_for(source.utf8());
      page_->url = source.utf8();
    }
    downloads(app_).started(parent_, page_, args, who_asked(url));
    // A popup opened for a file ("export, then open it") would stay empty: it goes, as in a
    // browser, once the download no longer needs it.
    wchar_t cls[32] = {};
    if (!showed_a_page_ && GetClassNameW(parent_, cls, 32) && wcscmp(cls, kPopupWindowClass) == 0)
      downloads(app_).close_when_done(parent_);
  }

  App& app_;
  HWND parent_;
  ComPtr<ICoreWebView2> webview_;
  ComPtr<ICoreWebView2_4> webview4_;
  std::shared_ptr<PageState> page_ = std::make_shared<PageState>();
  std::shared_ptr<PageState> foreign_pages_;  // what this window's foreign pages share
  std::deque<std::string> user_navigations_, frame_navigations_;
  bool history_step_ = false;  // the navigation under way steps in the history
  bool showed_a_page_ = false;
  bool foreign_frames_ = false;  // the page holds (or held) a frame of another origin
  EventRegistrationToken starting_token_{}, navigation_token_{}, frame_token_{}, loading_token_{};
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace

std::unique_ptr<ViewDownloads> attach_downloads(App& app, HWND parent, ICoreWebView2* webview) {
  if (!webview) return nullptr;
  auto view = ComPtr<ICoreWebView2>::retain(webview);
  auto view4 = view.query<ICoreWebView2_4>();
  if (!view4) return nullptr;
  return std::make_unique<WinViewDownloads>(app, parent, std::move(view), std::move(view4));
}

void end_downloads(App& app) {
  if (auto* state = app.state<Downloads>()) state->end();
}

void downloads_engine_lost(App& app) {
  if (auto* state = app.state<Downloads>()) state->engine_lost();
}

void place_download_notices(HWND parent, RECT& client) {
  const int width = client.right - client.left;
  // Oldest first, from the top: children come newest first.
  std::vector<HWND> strips;
  for (HWND child = FindWindowExW(parent, nullptr, kDownloadNoticeClass, nullptr); child;
       child = FindWindowExW(parent, child, kDownloadNoticeClass, nullptr))
    if (GetWindowLongPtrW(child, GWLP_USERDATA) && IsWindowVisible(child)) strips.push_back(child);
  std::reverse(strips.begin(), strips.end());
  const int height = strip_length(parent, kStripHeight);
  for (HWND strip : strips) {
    MoveWindow(strip, client.left, client.top, width, height, TRUE);
    client.top += height;
  }
  if (client.top > client.bottom) client.top = client.bottom;
}

}  // namespace qv::shell::win
