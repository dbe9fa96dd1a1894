#include "shell/win/navigation_guard_win.h"

#include <algorithm>
#include <utility>

#include "core/local_content.h"
#include "core/url.h"
#include "platform/win_strings.h"
#include "shell/win/own_input_win.h"
#include "shell/win/permission_prompt_win.h"
#include "shell/win/popup_win.h"

QV_WEBVIEW2_IID(ICoreWebView2NavigationStartingEventArgs3)
QV_WEBVIEW2_IID(ICoreWebView2SourceChangedEventHandler)

namespace qv::shell::win {
namespace {

constexpr size_t kAllowedKept = 16;

bool inherits_origin(std::string_view url) { return ascii_lower(url.substr(0, 6)) == "about:"; }

COREWEBVIEW2_NAVIGATION_KIND navigation_kind(ICoreWebView2NavigationStartingEventArgs* args) {
  auto args3 = ComPtr<ICoreWebView2NavigationStartingEventArgs>::retain(args)
                   .query<ICoreWebView2NavigationStartingEventArgs3>();
  COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  if (!args3 || FAILED(args3->get_NavigationKind(&kind)))
    return COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  return kind;
}

}  // namespace

bool history_step(ICoreWebView2NavigationStartingEventArgs* args) {
  return navigation_kind(args) == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD;
}

MoveRequest move_request(const NavigationFacts& facts) {
  MoveRequest request{facts.target, facts.top_url, {}, false};
  Requester& by = request.by;
  by.user_gesture = facts.gesture;
  if (facts.by_host) {
    by.asker = Asker::kHost;
  } else if (facts.redirect) {
    by.asker = Asker::kRedirect;
  } else if (facts.reload && facts.target == facts.top_url) {
    by.asker = Asker::kTopDocument;  // the window stays where it is
  } else if (facts.initiator && !facts.traversal) {
    const bool own = facts.initiator == origin_of(facts.top_url);
    // Another origin: a frame, or (with no frame seen and another window there) that window.
    by.asker = own                                            ? Asker::kTopDocument
               : facts.foreign_frames || !facts.other_windows ? Asker::kFrame
                                                              : Asker::kOtherWindow;
    by.asker_url = *facts.initiator;
    // Input to this window reaches its documents, never another window's.
    by.user_gesture = facts.gesture && by.asker != Asker::kOtherWindow;
  } else {
    // Nobody named. Frames not seen prove nothing (a page restored from the back/forward cache
    // reports none, a frame can make itself an about:blank or blob: document), nor does a step
    // in the history (any document that reaches the window's history may take it, and the
    // entry's headers are those of its first visit): the stricter answer.
    by.asker = Asker::kUnknown;
    request.foreign_frame_present = true;
  }
  return request;
}

std::string move_question(std::string_view url) {
  auto origin = origin_of(url);
  std::string site = origin ? origin->substr(origin->find("://") + 3) : std::string(url);
  return "此页面想要前往 " + site;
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

NavigationGuard::NavigationGuard(App& app, HWND parent, ICoreWebView2* webview, bool main,
                                 std::function<void()> refit)
    : app_(app),
      parent_(parent),
      main_(main),
      refit_(std::move(refit)),
      webview_(ComPtr<ICoreWebView2>::retain(webview)) {
  std::weak_ptr<int> life = life_;
  auto frame = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      [this, life](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        if (!life.expired() && args) frame_navigates(args);
        return S_OK;
      });
  webview_->add_FrameNavigationStarting(frame.get(), &frame_token_);
  // A new top document starts without frames, and a question about the old one is moot.
  auto loading = make_handler<ICoreWebView2ContentLoadingEventHandler>(
      [this, life](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
        if (life.expired()) return S_OK;
        // A page brought back from the history may hold frames that never navigate again.
        foreign_frames_ = std::exchange(history_step_, false);
        refused_ = false;
        if (auto take = std::exchange(take_question_, nullptr)) take();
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
  if (take_question_) take_question_();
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
  NavigationFacts facts;
  facts.target = uri.utf8();
  facts.top_url = top_url;
  facts.by_host = host_url_ == facts.target;
  host_url_.reset();
  facts.redirect = redirected && std::find(allowed_.begin(), allowed_.end(), id) != allowed_.end();
  const auto kind = navigation_kind(args);
  facts.traversal = kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD;
  facts.reload = kind == COREWEBVIEW2_NAVIGATION_KIND_RELOAD;
  facts.initiator = navigation_initiator(args);
  facts.gesture = user && own_input(app_).recent_to(parent_);
  facts.foreign_frames = foreign_frames_;
  // A popup's opener can always reach it; `main` is reached by the popups.
  facts.other_windows = !main_ || popups_open(app_);
  MoveRequest request = move_request(facts);
  auto decision = decide_move(app_.context().permissions, app_.context().service_origin(), request);
  switch (decision.verdict) {
    case MoveVerdict::kAllow:
      history_step_ = facts.traversal;
      allowed_.push_back(id);
      if (allowed_.size() > kAllowedKept) allowed_.pop_front();
      return true;
    case MoveVerdict::kDefaultBrowser:
      open_outside_from_gesture(app_, decision.url);
      break;
    case MoveVerdict::kAsk:
      // 拒绝 holds for the rest of the page load: a page cannot ask until the user gives in.
      if (!refused_) ask(facts.target);
      break;
    case MoveVerdict::kRefuse:
      break;
  }
  args->put_Cancel(TRUE);
  return false;
}

// The page stays while the user decides; an answer of 允许 takes the window there as the host.
void NavigationGuard::ask(const std::string& url) {
  if (take_question_) take_question_();
  std::weak_ptr<int> life = life_;
  PermissionPrompt prompt;
  prompt.text = move_question(url);
  take_question_ =
      show_host_question(parent_, refit_, prompt, [this, life, url](PermissionAnswer answer) {
        if (life.expired()) return;
        take_question_ = nullptr;
        if (answer != PermissionAnswer::kAllow) {
          refused_ = true;
          return;
        }
        host_navigates(url);
        webview_->Navigate(qv::win::wide(url).c_str());
      });
}

}  // namespace qv::shell::win
