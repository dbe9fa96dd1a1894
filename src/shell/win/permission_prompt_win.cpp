// Permission requests of one WebView2 view, handed to the host's portable rules
// (shell/site_permissions.h); the prompt is a native strip above the view (see the header).
#include "shell/win/permission_prompt_win.h"

#include <map>
#include <utility>
#include <vector>

#include "core/url.h"
#include "platform/notifier.h"
#include "platform/notifier_win.h"
#include "platform/platform.h"
#include "platform/win_strings.h"
#include "shell/site_permissions.h"
#include "shell/win/com_win.h"
#include "shell/win/host_strip_win.h"
#include "shell/win/win_parts.h"

QV_WEBVIEW2_IID(ICoreWebView2PermissionRequestedEventHandler)
QV_WEBVIEW2_IID(ICoreWebView2PermissionRequestedEventArgs)
QV_WEBVIEW2_IID(ICoreWebView2PermissionRequestedEventArgs3)
QV_WEBVIEW2_IID(ICoreWebView2_24)
QV_WEBVIEW2_IID(ICoreWebView2NotificationReceivedEventHandler)
QV_WEBVIEW2_IID(ICoreWebView2NotificationCloseRequestedEventHandler)

namespace qv::shell::win {
namespace {

using qv::win::wide;

// At the default density; the strip's own is applied to them.
constexpr int kStripHeight = 40;
constexpr int kButtonWidth = 72;
constexpr int kMargin = 6;
constexpr int kAllowId = 1;
constexpr int kDenyId = 2;

// One prompt on screen: its strip window owns this and deletes it when destroyed.
struct Strip {
  std::function<void(PermissionAnswer)> answered;
  std::function<void()> refit;
  StripFont font;
};

std::vector<HWND> strips_of(HWND parent) {
  std::vector<HWND> out;
  for (HWND child = FindWindowExW(parent, nullptr, kPermissionPromptClass, nullptr); child;
       child = FindWindowExW(parent, child, kPermissionPromptClass, nullptr))
    out.push_back(child);
  return out;
}

void layout_strip(HWND strip, Strip& state, int width) {
  state.font.follow(strip);
  HWND text = GetDlgItem(strip, 0);
  HWND allow = GetDlgItem(strip, kAllowId);
  HWND deny = GetDlgItem(strip, kDenyId);
  const int margin = strip_length(strip, kMargin);
  const int button_w = strip_length(strip, kButtonWidth);
  const int button_h = strip_length(strip, kStripHeight) - 2 * margin;
  const int inset = strip_length(strip, 4);
  if (strip_buttons_first(strip)) {
    // The pointer was where the buttons go: they sit at the strip's start instead.
    const int allow_x = margin, deny_x = allow_x + button_w + margin;
    const int text_x = deny_x + button_w + margin;
    if (allow) MoveWindow(allow, allow_x, margin, button_w, button_h, TRUE);
    if (deny) MoveWindow(deny, deny_x, margin, button_w, button_h, TRUE);
    if (text)
      MoveWindow(text, text_x, margin + inset, width - text_x - margin, button_h - inset, TRUE);
    return;
  }
  const int deny_x = width - margin - button_w;
  const int allow_x = deny_x - margin - button_w;
  if (deny) MoveWindow(deny, deny_x, margin, button_w, button_h, TRUE);
  if (allow) MoveWindow(allow, allow_x, margin, button_w, button_h, TRUE);
  if (text) MoveWindow(text, margin, margin + inset, allow_x - 2 * margin, button_h - inset, TRUE);
}

LRESULT CALLBACK strip_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* strip = reinterpret_cast<Strip*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (strip_message(hwnd, message, wparam, lparam)) return 0;
  switch (message) {
    case kStripEscape:
      // Esc is the safe answer.
      SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(kDenyId, BN_CLICKED), 0);
      return 0;
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      if (!strip || HIWORD(wparam) != BN_CLICKED || (id != kAllowId && id != kDenyId)) break;
      auto answered = std::move(strip->answered);
      strip->answered = nullptr;
      // Gone before the answer is given: the rules may show the next prompt at once.
      DestroyWindow(hwnd);
      if (answered) answered(id == kAllowId ? PermissionAnswer::kAllow : PermissionAnswer::kDeny);
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_INFOBK));
    case WM_NCDESTROY: {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      if (strip) {
        auto refit = std::move(strip->refit);
        delete strip;
        // The view takes the strip's room back (the strip is already out of the list).
        if (refit) refit();
      }
      break;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void register_strip_class() {
  register_window_class(kPermissionPromptClass, strip_proc, 0, GetSysColorBrush(COLOR_INFOBK));
}

// The host's question in a strip at the top of the window.
std::function<void()> show_prompt(HWND parent, const std::function<void()>& refit,
                                  const PermissionPrompt& prompt,
                                  std::function<void(PermissionAnswer)> answered) {
  register_strip_class();
  HINSTANCE module = GetModuleHandleW(nullptr);
  HWND strip = IsWindow(parent)
                   ? CreateWindowExW(0, kPermissionPromptClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0,
                                     0, 0, 0, parent, nullptr, module, nullptr)
                   : nullptr;
  if (!strip) {
    // No window to ask in: nobody can answer, so nothing is granted.
    answered(PermissionAnswer::kDeny);
    return [] {};
  }
  auto* state = new Strip{std::move(answered), refit, {}};
  SetWindowLongPtrW(strip, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  auto child = [&](const wchar_t* cls, const std::string& text, DWORD style, int id) {
    CreateWindowExW(0, cls, wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, strip,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), module, nullptr);
  };
  child(L"STATIC", prompt.text, SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 0);
  child(L"BUTTON", prompt.allow_label, BS_PUSHBUTTON | WS_TABSTOP, kAllowId);
  child(L"BUTTON", prompt.deny_label, BS_PUSHBUTTON | WS_TABSTOP, kDenyId);
  state->font.follow(strip);
  // Laid out before it shows: it never appears empty, nor with a button under the pointer.
  if (refit) refit();
  strip_appears(strip, prompt.text, refit);
  ShowWindow(strip, SW_SHOWNA);
  // The strip may be gone (answered, or its window destroyed) before it is taken away.
  return [strip] {
    if (!IsWindow(strip)) return;
    auto* s = reinterpret_cast<Strip*>(GetWindowLongPtrW(strip, GWLP_USERDATA));
    if (s) s->answered = nullptr;
    DestroyWindow(strip);
  };
}

std::optional<SitePermission> permission_of(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
      return SitePermission::kNotifications;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
      return SitePermission::kLocation;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
      return SitePermission::kCamera;
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
      return SitePermission::kMicrophone;
    default:
      return std::nullopt;  // not a question for the user (on_permission_requested)
  }
}

// What the engine may ask beyond the user's questions, and the program's answer to it: never
// the engine's own prompt, whose answer would stay in the profile beyond the tray's reset.
enum class FixedAnswer { kNone, kSoundPolicy, kAllow, kDeny };

FixedAnswer fixed_answer(COREWEBVIEW2_PERMISSION_KIND kind) {
  if (permission_of(kind)) return FixedAnswer::kNone;  // the user's questions
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY:
      return FixedAnswer::kSoundPolicy;  // sound_win.cpp answers it
    case COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS:
      // Every download reaches DownloadStarting, where the program's own rules admit it or ask
      // (downloads_win.cpp): the engine keeps none back.
      return FixedAnswer::kAllow;
    default:
      // Sensors, clipboard reads without a gesture, files and folders, local fonts, MIDI,
      // window placement and whatever comes later: nothing the service was given.
      return FixedAnswer::kDeny;
  }
}

// The engine's side of one permission request. While the request is deferred, the engine holds
// the page's script (the documentation says "the scripts are blocked until the deferral is
// completed"; whether that is only the asking call or the whole page it does not say, so the
// whole page is assumed): a deferral is therefore taken only while the user can see the window
// and answer, and a request is answered at most once.
class EngineAnswer {
 public:
  explicit EngineAnswer(ICoreWebView2PermissionRequestedEventArgs* args)
      : args_(ComPtr<ICoreWebView2PermissionRequestedEventArgs>::retain(args)) {}

  bool given() const { return !args_; }
  // Still inside the engine's event: the answer may come later.
  void defer() {
    if (args_ && !deferral_) args_->GetDeferral(deferral_.put());
  }
  void give(bool allowed) {
    if (!args_) return;
    args_->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                             : COREWEBVIEW2_PERMISSION_STATE_DENY);
    if (deferral_) deferral_->Complete();
    deferral_.reset();
    args_.reset();
  }

 private:
  ComPtr<ICoreWebView2PermissionRequestedEventArgs> args_;
  ComPtr<ICoreWebView2Deferral> deferral_;
};

// What the host reports of a page's notification, in the one order the engine takes: shown first,
// then a click or a close ("ReportClosed" and "ReportClicked" fail unless "ReportShown" came
// first). One that never reached the desktop is reported shown and closed at once, so the page's
// onclose runs as for one the user dismissed.
class NotificationReports {
 public:
  explicit NotificationReports(ComPtr<ICoreWebView2Notification> notification)
      : notification_(std::move(notification)) {}
  void shown() {
    if (!std::exchange(shown_, true)) notification_->ReportShown();
  }
  void clicked() {
    shown();
    notification_->ReportClicked();
  }
  void closed() {
    shown();
    notification_->ReportClosed();
  }

 private:
  ComPtr<ICoreWebView2Notification> notification_;
  bool shown_ = false;
};

class WinViewPermissions final : public ViewSitePermissions {
 public:
  WinViewPermissions(App& app, SitePermissions& permissions, std::string label, HWND parent,
                     ICoreWebView2* webview, std::function<void()> refit,
                     std::function<bool()> framed)
      : app_(app),
        permissions_(permissions),
        label_(std::move(label)),
        parent_(parent),
        webview_(ComPtr<ICoreWebView2>::retain(webview)),
        refit_(std::move(refit)),
        framed_(std::move(framed)) {
    std::weak_ptr<int> life = life_;
    auto requested = make_handler<ICoreWebView2PermissionRequestedEventHandler>(
        [this, life](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
          if (!life.expired() && args) on_permission_requested(args);
          return S_OK;
        });
    webview_->add_PermissionRequested(requested.get(), &requested_token_);
    // Questions of the page that left go with it.
    auto loading = make_handler<ICoreWebView2ContentLoadingEventHandler>(
        [this, life](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
          if (life.expired()) return S_OK;
          permissions_.page_left(label_);
          end_page_load();
          return S_OK;
        });
    webview_->add_ContentLoading(loading.get(), &loading_token_);
    // Optional: older runtimes lack it, and then the engine shows pages' notifications itself.
    if ((webview24_ = webview_.query<ICoreWebView2_24>())) {
      auto received = make_handler<ICoreWebView2NotificationReceivedEventHandler>(
          [this, life](ICoreWebView2*,
                       ICoreWebView2NotificationReceivedEventArgs* args) -> HRESULT {
            if (!life.expired() && args) on_notification(args);
            return S_OK;
          });
      webview24_->add_NotificationReceived(received.get(), &notification_token_);
    }
  }

  ~WinViewPermissions() override {
    life_.reset();
    webview_->remove_PermissionRequested(requested_token_);
    webview_->remove_ContentLoading(loading_token_);
    if (webview24_) webview24_->remove_NotificationReceived(notification_token_);
    // Nobody is left to answer what this view's page was still waiting for.
    permissions_.page_left(label_);
    end_page_load();
  }

  // The view hears of it while the window is still being shown (WM_SHOWWINDOW comes before the
  // change): the rules look at the window's visibility, so they are told from the loop, after.
  void window_shown() override {
    std::weak_ptr<int> life = life_;
    app_.post([this, life] {
      if (!life.expired()) permissions_.window_shown(label_);
    });
  }

  void window_hidden() override {
    for (auto& answer : std::exchange(deferred_, {})) answer->give(false);
  }

 private:
  void on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    // A kind that cannot be read is refused like an unknown one.
    args->get_PermissionKind(&kind);
    const FixedAnswer fixed = fixed_answer(kind);
    if (fixed == FixedAnswer::kSoundPolicy) return;
    // Our own file is where answers are kept: the engine's profile must not remember them, or a
    // reset from the tray would not ask again.
    if (auto args3 = ComPtr<ICoreWebView2PermissionRequestedEventArgs>::retain(args)
                         .query<ICoreWebView2PermissionRequestedEventArgs3>())
      args3->put_SavesInProfile(FALSE);
    if (fixed != FixedAnswer::kNone) {
      args->put_State(fixed == FixedAnswer::kAllow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                   : COREWEBVIEW2_PERMISSION_STATE_DENY);
      return;
    }
    auto what = permission_of(kind);
    if (!what) return;
    CoString uri;
    args->get_Uri(uri.put());
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    auto answer = std::make_shared<EngineAnswer>(args);
    if (what != SitePermission::kNotifications && framed_ && framed_()) {
      framed_request(*what, origin_of(uri.utf8()).value_or(""), answer);
    } else {
      ask_the_rules(*what, uri.utf8(), user != FALSE, answer);
    }
    if (answer->given()) return;
    // Held until the window is shown, in the tray for hours maybe: the page goes on refused, and
    // the question waits for the user all the same.
    if (!IsWindowVisible(parent_) || IsIconic(parent_)) return answer->give(false);
    answer->defer();
    std::erase_if(deferred_, [](const auto& a) { return a->given(); });
    deferred_.push_back(std::move(answer));
  }

  void ask_the_rules(SitePermission what, const std::string& uri, bool user,
                     const std::shared_ptr<EngineAnswer>& answer) {
    HWND parent = parent_;
    std::function<void()> refit = refit_;
    permissions_.request(
        label_, what, origin_of(uri).value_or(""), user,
        [answer](bool allowed) { answer->give(allowed); },
        [parent, refit](const PermissionPrompt& prompt,
                        std::function<void(PermissionAnswer)> answered) {
          return show_prompt(parent, refit, prompt, std::move(answered));
        });
  }

  // A request while a frame of another origin may be the asker: a remembered 拒绝 still
  // answers it, a remembered 允许 never does (the frame would inherit it); the user is asked,
  // and the answer holds until the page load ends. A hidden window cannot be answered in: no.
  void framed_request(SitePermission what, const std::string& origin,
                      const std::shared_ptr<EngineAnswer>& answer) {
    const auto key = std::make_pair(what, origin);
    if (auto it = page_answers_.find(key); it != page_answers_.end())
      return answer->give(it->second == PermissionAnswer::kAllow);
    if (origin.empty() || permissions_.state(what, origin) == PermissionState::kDenied ||
        !IsWindowVisible(parent_) || IsIconic(parent_))
      return answer->give(false);
    auto& waiting = framed_open_[key].waiting;
    waiting.push_back(answer);
    if (waiting.size() > 1) return;  // one question for them all
    PermissionPrompt prompt;
    prompt.what = what;
    prompt.origin = origin;
    prompt.text = framed_permission_prompt_text(what);
    std::weak_ptr<int> life = life_;
    auto take = show_prompt(parent_, refit_, prompt, [this, life, key](PermissionAnswer given) {
      if (life.expired()) return;
      auto node = framed_open_.extract(key);
      page_answers_[key] = given;
      if (node.empty()) return;
      for (auto& waiting : node.mapped().waiting) waiting->give(given == PermissionAnswer::kAllow);
    });
    // Answered already when there was no window to ask in.
    if (auto it = framed_open_.find(key); it != framed_open_.end()) it->second.take = take;
  }

  // The page load is over: its answers and open questions go with it, refused.
  void end_page_load() {
    page_answers_.clear();
    for (auto& [key, open] : std::exchange(framed_open_, {})) {
      if (open.take) open.take();
      for (auto& waiting : open.waiting) waiting->give(false);
    }
  }

  void on_notification(ICoreWebView2NotificationReceivedEventArgs* args) {
    ComPtr<ICoreWebView2Notification> notification;
    if (FAILED(args->get_Notification(notification.put())) || !notification) return;
    // The host shows it, or nobody does: never the engine's own.
    args->put_Handled(TRUE);
    CoString origin, title, body, tag;
    args->get_SenderOrigin(origin.put());
    notification->get_Title(title.put());
    notification->get_Body(body.put());
    notification->get_Tag(tag.put());
    // The page's own close takes it off the desktop. Hooked before notify: a notification refused
    // at once is closed inside it, while its key is still empty.
    // The engine may keep the notification, and raise this, after the view has gone.
    auto key = std::make_shared<std::string>();
    std::weak_ptr<int> life = life_;
    SitePermissions* permissions = &permissions_;
    auto close = make_handler<ICoreWebView2NotificationCloseRequestedEventHandler>(
        [life, permissions, key](ICoreWebView2Notification*, IUnknown*) -> HRESULT {
          if (!life.expired() && !key->empty()) permissions->withdraw(*key);
          return S_OK;
        });
    EventRegistrationToken token{};
    notification->add_CloseRequested(close.get(), &token);
    auto reports = std::make_shared<NotificationReports>(std::move(notification));
    *key = permissions_.notify({origin_of(origin.utf8()).value_or(""), title.utf8(), body.utf8(),
                                [reports] { reports->clicked(); }, [reports] { reports->closed(); },
                                [reports] { reports->shown(); }, tag.utf8()});
  }

  App& app_;
  SitePermissions& permissions_;
  std::string label_;
  HWND parent_;
  ComPtr<ICoreWebView2> webview_;
  ComPtr<ICoreWebView2_24> webview24_;
  std::function<void()> refit_;
  EventRegistrationToken requested_token_{}, loading_token_{}, notification_token_{};
  std::vector<std::shared_ptr<EngineAnswer>> deferred_;  // the engine waits on these
  std::function<bool()> framed_;
  struct FramedQuestion {
    std::function<void()> take;  // the strip, taken away unanswered
    std::vector<std::shared_ptr<EngineAnswer>> waiting;
  };
  using FramedKey = std::pair<SitePermission, std::string>;
  std::map<FramedKey, FramedQuestion> framed_open_;
  std::map<FramedKey, PermissionAnswer> page_answers_;  // this page load's, while framed
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace

std::function<void()> show_host_question(HWND parent, const std::function<void()>& refit,
                                         const PermissionPrompt& prompt,
                                         std::function<void(PermissionAnswer)> answered) {
  return show_prompt(parent, refit, prompt, std::move(answered));
}

void place_permission_prompts(HWND parent, RECT& client) {
  const int width = client.right - client.left;
  const int height = strip_length(parent, kStripHeight);
  for (HWND strip : strips_of(parent)) {
    auto* state = reinterpret_cast<Strip*>(GetWindowLongPtrW(strip, GWLP_USERDATA));
    if (!state) continue;  // on its way out
    MoveWindow(strip, client.left, client.top, width, height, TRUE);
    layout_strip(strip, *state, width);
    client.top += height;
  }
  if (client.top > client.bottom) client.top = client.bottom;
}

void install_site_permissions(App& app, std::shared_ptr<NotificationArea> area) {
  platform::TrayBalloons balloons{
      kTrayWindowClass, kTrayIconId, kTrayCallback,
      [area](NOTIFYICONDATAW& data) { return area && area->modify(data); },
      app.context().config.identity.product_name};
  // Beside the engine's profile, in the per-user data folder. Without that folder the answers
  // hold for this run only: no path, never one relative to the working directory.
  auto folder = webview_data_directory(app.context());
  qv::shell::install_site_permissions(
      app, platform::make_tray_balloon_notifier(std::move(balloons)), platform::make_file_system(),
      folder ? qv::win::narrow(*folder) + "\\" + kNotificationDecisionsFile : std::string());
}

std::unique_ptr<ViewSitePermissions> attach_site_permissions(App& app, const std::string& label,
                                                             HWND parent, ICoreWebView2* webview,
                                                             std::function<void()> refit,
                                                             std::function<bool()> framed) {
  auto* permissions = app.state<SitePermissions>();
  if (!permissions || !webview) return nullptr;
  return std::make_unique<WinViewPermissions>(app, *permissions, label, parent, webview,
                                              std::move(refit), std::move(framed));
}

}  // namespace qv::shell::win
