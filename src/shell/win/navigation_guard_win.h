// Who may move a WebView2 view's top document. `main` has no address bar: whatever it shows
// looks like the service, so a frame of another origin or another window may send it only to
// the service's own origin; the local-content origin is entered only by the host.
//
// The engine does not say who started a top-level navigation. What it does report: the host's
// own Navigate calls (they come back here), whether the user's input started it, the request's
// headers (a form's POST carries the Origin of the document that sent it, and a navigation's
// Referer names the document it came from, unless that document's policy drops it: a document
// can leave it out but never name another origin), every frame's navigations, and the windows
// this program opened. A navigation that the headers do not name a sender for takes the stricter
// answer, whatever frames were seen: a page can empty its Referer and hide its frames from the
// program (a blob: document, a page restored from the back/forward cache), so neither is proof.
// Popups are judged the same way: the window their opener asked for opens as the opener's request
// was judged, and their later moves are their own. A change of a local
// page's fragment (the error page shows what its fragment says) may come without a
// NavigationStarting, as a same-document navigation: one the host did not make is undone.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/window_rules.h"
#include "shell/shell.h"
#include "shell/win/com_win.h"
#include "shell/win/webview2.h"

namespace qv::shell::win {

// What the engine and the program know of one navigation of a view's top document.
struct NavigationFacts {
  std::string target;                    // where it goes
  std::string top_url;                   // the document it replaces
  std::optional<std::string> initiator;  // the origin its Origin or Referer header names
  bool by_host = false;                  // the program's own Navigate
  bool redirect = false;                 // the server's redirect of a navigation let through
  bool traversal = false;  // back or forward: to a page the window showed before, asked by anyone
  bool reload = false;     // the document loads again (F5, location.reload())
  bool gesture = false;    // the engine's user flag, from input to this window
  bool foreign_frames = false;  // the top document holds (or held) a frame of another origin
  bool other_windows = false;   // another window of the program could reach this one
};

// Who asked, as far as the facts tell, for the portable rule (core/window_rules.h). A sender the
// headers name is the top document when it is of the top document's origin (a document can
// hide its address but never claim another origin's), else a frame or another window. Unnamed,
// or a step in the history (whose headers are its first visit's), it is nobody the rule trusts:
// the service's pages, and elsewhere only with the user's answer. A reload of the address the
// window shows moves it nowhere.
MoveRequest move_request(const NavigationFacts& facts);

// The question of the strip for a move the rule leaves to the user.
std::string move_question(std::string_view url);

// Whether a frame at `frame_url` is of another origin than the top document at `top_url`.
// Frames that inherit their parent's origin (about:blank, about:srcdoc) are not; addresses
// without an origin of their own (data:, unparsable) are.
bool foreign_frame(std::string_view frame_url, std::string_view top_url);

// Whether the navigation steps back or forward in the window's history.
bool history_step(ICoreWebView2NavigationStartingEventArgs* args);

// A request header's value, if the request has it.
std::optional<std::string> request_header(ICoreWebView2HttpRequestHeaders* headers,
                                          const wchar_t* name);

// The origin the navigation's request headers name as its sender, if any.
std::optional<std::string> navigation_initiator(ICoreWebView2NavigationStartingEventArgs* args);

// Watches one view's frames and judges its top-level navigations.
class NavigationGuard {
 public:
  // `refit` lays the view out again when the strip of a question comes or goes.
  NavigationGuard(App& app, HWND parent, ICoreWebView2* webview, bool main,
                  std::function<void()> refit);
  ~NavigationGuard();
  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;

  // The host is about to navigate the view there.
  void host_navigates(const std::string& url);
  // NavigationStarting: cancels what may not go ahead; true when it goes ahead.
  bool admit(ICoreWebView2NavigationStartingEventArgs* args, const std::string& top_url);
  // Whether the committed top document holds (or held) a frame of another origin; a page
  // brought back from the history counts as one.
  bool foreign_frames() const { return foreign_frames_; }

 private:
  void frame_navigates(ICoreWebView2NavigationStartingEventArgs* args);
  void source_changed(ICoreWebView2SourceChangedEventArgs* args);
  void ask(const std::string& url);

  App& app_;
  HWND parent_;
  bool main_;
  std::function<void()> refit_;
  std::function<void()> take_question_;  // the open question's strip, if any
  ComPtr<ICoreWebView2> webview_;
  std::optional<std::string> host_url_;
  std::string host_local_;       // the local page the host last opened
  bool foreign_frames_ = false;  // of the committed top document
  bool refused_ = false;         // the user refused a move of the committed top document
  bool history_step_ = false;    // the navigation let through steps in the history
  std::deque<UINT64> allowed_;   // navigations let through: their redirects follow them
  EventRegistrationToken frame_token_{}, loading_token_{}, source_token_{};
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace qv::shell::win
