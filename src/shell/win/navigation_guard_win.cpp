#include "shell/win/navigation_guard_win.h"

#include <algorithm>

#include "core/local_content.h"
#include "core/url.h"
#include "platform/win_strings.h"
#include "shell/win/own_input_win.h"
#include "shell/win/popup_win.h"

QV_WEBVIEW2_IID(ICoreWebView2NavigationStartingEventArgs3)
QV_WEBVIEW2_IID(ICoreWebView2SourceChangedEventHandler)

namespace qv::shell::win {
namespace {

constexpr size_t kAllowedKept = 16;

bool inherits_origin(std::string_view url) { return ascii_lower(url.substr(0, 6)) == "about:"; }

bool history_step(ICoreWebView2NavigationStartingEventArgs* args) {
  auto args3 = ComPtr<ICoreWebView2NavigationStartingEventArgs>::retain(args)
                   .query<ICoreWebView2NavigationStartingEventArgs3>();
  COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  return args3 && SUCCEEDED(args3->get_NavigationKind(&kind)) &&
         kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD;
}

}  // namespace

MoveVerdict judge_top_move(const TopMove& move, std::string_view service_origin) {
  if (move.by_host) return MoveVerdict::kAllow;
  // The program's own pages: the host's, and the page that is already there may load again.
  if (is_local_content_url(move.target))
    return move.target == move.top_url ? MoveVerdict::kAllow : MoveVerdict::kRefuse;
  if (!move.main || move.traversal) return MoveVerdict::kAllow;
  const auto to = origin_of(move.target);
  const auto service = origin_of(service_origin);
  // Back to the service is always fine: a sign-in frame sends the page to its callback.
  if (to && service && to == service) return MoveVerdict::kAllow;
  const auto top = origin_of(move.top_url);
  const bool own = top && move.initiator == top;
  // The user's input in this window belongs to the top document or to one of its frames;
  // another window's script has none of it.
  if (move.gesture)
    return !move.foreign_frames || own ? MoveVerdict::kAllow : MoveVerdict::kDefaultBrowser;
  if (!(move.foreign_frames || move.other_windows) || own) return MoveVerdict::kAllow;
  return MoveVerdict::kRefuse;
}

bool foreign_frame(std::string_view frame_url, std::string_view top_url) {
  if (inherits_origin(frame_url)) return false;
  const auto frame = origin_of(frame_url);
  return !frame || frame != origin_of(top_url);
}

std::optional<std::string> request_header(ICoreWebView2HttpRequestHeaders* headers,
                                          const wchar_t* name) {
  BOOL present = FALSE;
  if (!headers || FAILED(headers->Contains(name, &present)) || !present) return std::nullopt;
  CoString value;
  if (FAILED(headers->GetHeader(name, value.put()))) return std::nullopt;
  return value.utf8();
}

std::optional<std::string> navigation_initiator(ICoreWebView2NavigationStartingEventArgs* args) {
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (FAILED(args->get_RequestHeaders(headers.put())) || !headers) return std::nullopt;
  // "null" (an opaque sender) has no origin_of.
  if (auto origin = request_header(headers.get(), L"Origin")) return origin_of(*origin);
  if (auto referrer = request_header(headers.get(), L"Referer")) return origin_of(*referrer);
  return std::nullopt;
}

NavigationGuard::NavigationGuard(App& app, HWND parent, ICoreWebView2* webview, bool main)
    : app_(app), parent_(parent), main_(main), webview_(ComPtr<ICoreWebView2>::retain(webview)) {
  std::weak_ptr<int> life = life_;
  auto frame = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      [this, life](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        if (!life.expired() && args) frame_navigates(args);
        return S_OK;
      });
  webview_->add_FrameNavigationStarting(frame.get(), &frame_token_);
  // A new top document starts without frames.
  auto loading = make_handler<ICoreWebView2ContentLoadingEventHandler>(
      [this, life](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
        if (!life.expired()) foreign_frames_ = false;
        return S_OK;
      });
  webview_->add_ContentLoading(loading.get(), &loading_token_);
  auto source = make_handler<ICoreWebView2SourceChangedEventHandler>(
      [this, life](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs* args) -> HRESULT {
        if (!life.expired() && args) source_changed(args);
        return S_OK;
      });
  webview_->add_SourceChanged(source.get(), &source_token_);
}

NavigationGuard::~NavigationGuard() {
  life_.reset();
  webview_->remove_FrameNavigationStarting(frame_token_);
  webview_->remove_ContentLoading(loading_token_);
  webview_->remove_SourceChanged(source_token_);
}

void NavigationGuard::host_navigates(const std::string& url) {
  host_url_ = url;
  if (is_local_content_url(url)) host_local_ = url;
}

void NavigationGuard::source_changed(ICoreWebView2SourceChangedEventArgs* args) {
  BOOL new_document = TRUE;
  CoString source;
  if (FAILED(args->get_IsNewDocument(&new_document)) || new_document ||
      FAILED(webview_->get_Source(source.put())))
    return;
  const std::string now = source.utf8();
  if (!is_local_content_url(now) || now == host_local_ || host_local_.empty()) return;
  host_navigates(host_local_);
  webview_->Navigate(qv::win::wide(host_local_).c_str());
}

void NavigationGuard::frame_navigates(ICoreWebView2NavigationStartingEventArgs* args) {
  CoString uri, top;
  args->get_Uri(uri.put());
  webview_->get_Source(top.put());
  if (foreign_frame(uri.utf8(), top.utf8())) foreign_frames_ = true;
}

bool NavigationGuard::admit(ICoreWebView2NavigationStartingEventArgs* args,
                            const std::string& top_url) {
  CoString uri;
  BOOL user = FALSE, redirected = FALSE;
  UINT64 id = 0;
  args->get_Uri(uri.put());
  args->get_IsUserInitiated(&user);
  args->get_IsRedirected(&redirected);
  args->get_NavigationId(&id);
  TopMove move;
  move.target = uri.utf8();
  move.by_host = host_url_ == move.target;
  host_url_.reset();
  // A server's redirect of a navigation that was let through is part of it.
  if (redirected && std::find(allowed_.begin(), allowed_.end(), id) != allowed_.end() &&
      !is_local_content_url(move.target))
    return true;
  move.top_url = top_url;
  move.traversal = history_step(args);
  move.initiator = navigation_initiator(args);
  move.gesture = user && own_input(app_).recent_to(parent_);
  move.foreign_frames = foreign_frames_;
  move.other_windows = popups_open(app_);
  move.main = main_;
  switch (judge_top_move(move, app_.context().service_origin())) {
    case MoveVerdict::kAllow:
      allowed_.push_back(id);
      if (allowed_.size() > kAllowedKept) allowed_.pop_front();
      return true;
    case MoveVerdict::kDefaultBrowser:
      open_outside_from_gesture(app_, move.target);
      break;
    case MoveVerdict::kRefuse:
      break;
  }
  args->put_Cancel(TRUE);
  return false;
}

}  // namespace qv::shell::win
