// The recovery of one browser view on WebView2: the engine's failed loads, a lost page process,
// the system's address changes and F5 / Ctrl+R, handed to LoadRecovery, whose orders are
// carried out here. Timers and network news arrive on a message-only window of the view's own,
// on the UI thread; destroying it drops whatever of theirs is still queued.
#include <windows.h>
// The system headers below need windows.h before them.
#include <iphlpapi.h>
#include <netlistmgr.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "core/url.h"
#include "platform/win_owners.h"
#include "platform/win_strings.h"
#include "shell/site_permissions.h"
#include "shell/win/com_win.h"
#include "shell/win/permission_prompt_win.h"
#include "shell/win/recovery_win.h"
#include "shell/win/win_parts.h"

QV_WEBVIEW2_IID(ICoreWebView2_4)
QV_WEBVIEW2_IID(ICoreWebView2ProcessFailedEventHandler)
QV_WEBVIEW2_IID(ICoreWebView2AcceleratorKeyPressedEventHandler)
QV_WEBVIEW2_IID(ICoreWebView2DownloadStartingEventHandler)

namespace qv::shell::win {

using recovery::Cause;

namespace codes = recovery::codes;
static_assert(codes::kWv2Unknown == COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN &&
              codes::kWv2CommonNameIsIncorrect ==
                  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT &&
              codes::kWv2CertificateExpired == COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED &&
              codes::kWv2ClientCertificateContainsErrors ==
                  COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS &&
              codes::kWv2CertificateRevoked == COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED &&
              codes::kWv2CertificateIsInvalid ==
                  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID &&
              codes::kWv2ServerUnreachable == COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE &&
              codes::kWv2Timeout == COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT &&
              codes::kWv2InvalidServerResponse ==
                  COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE &&
              codes::kWv2ConnectionAborted == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED &&
              codes::kWv2ConnectionReset == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET &&
              codes::kWv2Disconnected == COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED &&
              codes::kWv2CannotConnect == COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT &&
              codes::kWv2HostNameNotResolved ==
                  COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED &&
              codes::kWv2OperationCanceled == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED &&
              codes::kWv2RedirectFailed == COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED &&
              codes::kWv2UnexpectedError == COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR &&
              codes::kWv2AuthenticationRequired ==
                  COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED &&
              codes::kWv2ProxyAuthenticationRequired ==
                  COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED);

// Through the core's table, where WebView2's statuses sit beside WebKit's errors. The engine does
// not say whether a load went through a proxy, so it counts as direct.
Cause cause_of(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  return recovery::classify({recovery::kWebView2Status, static_cast<int>(status)}).cause;
}

namespace {

// What recovery may load: web addresses and its own error page. Whatever else a committed page
// (or an error page's fragment, which anyone who can navigate may write) names is not followed:
// the host's own navigation would take the window wherever that says.
bool recoverable(const std::string& url) {
  const std::string scheme = ascii_lower(url.substr(0, url.find(':')));
  return recovery::is_error_page_url(url) ||
         ((scheme == "http" || scheme == "https") && origin_of(url).has_value());
}

constexpr const wchar_t* kWindowClassName = L"qv-recovery";
constexpr UINT_PTR kTimerId = 1;
constexpr UINT_PTR kDownloadWaitTimer = 2;
constexpr UINT kNetworkChanged = WM_APP + 1;
constexpr UINT kUserReload = WM_APP + 2;

// A hung page is reported again every few seconds while it lasts (the engine does not say how
// often): this many reports, none more than kUnresponsiveGap after the one before, make a page
// the user is asked about.
constexpr int kUnresponsiveReports = 3;
constexpr auto kUnresponsiveGap = std::chrono::seconds(30);
constexpr const char* kUnresponsiveText = "页面没有响应";
constexpr const char* kWaitButton = "等待";
constexpr const char* kReloadButton = "重新加载";

// A navigation that turns into a download ends as a failure with CONNECTION_ABORTED, and the
// engine raises DownloadStarting for it, before or after that end (the runtime's tracker reports
// both orders). A download seen this long before the failure explains it; a failure waits this
// long for its download before it counts.
constexpr ULONGLONG kDownloadSeenMs = 10000;
constexpr UINT kDownloadWaitMs = 1500;
constexpr size_t kNavigationsKept = 16;

// {DCB00C01-570F-4A9B-8D69-199FDBA5723B}
constexpr CLSID kNetworkListManager = {
    0xDCB00C01, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

class WinRecovery final : public ViewRecovery, public RecoveryView {
 public:
  WinRecovery(HostedWebView& view, ICoreWebView2Controller* controller, ICoreWebView2* webview,
              std::function<void()> browser_gone)
      : view_(view),
        browser_gone_(std::move(browser_gone)),
        controller_(ComPtr<ICoreWebView2Controller>::retain(controller)),
        webview_(ComPtr<ICoreWebView2>::retain(webview)),
        recovery_(*this) {
    create_window();
    subscribe();
    watch_addresses();
  }

  ~WinRecovery() override {
    life_.reset();
    if (auto take = std::exchange(take_question_, nullptr)) take();
    wait_.reset();  // no callback runs after this
    if (watching_) CancelIPChangeNotify(&overlapped_);
    address_event_.reset();
    for (auto& remove : removers_) remove();
    window_.reset();
  }

  WinRecovery(const WinRecovery&) = delete;
  WinRecovery& operator=(const WinRecovery&) = delete;

  LoadRecovery& recovery() override { return recovery_; }

  void load(const std::string& url) override {
    if (recoverable(url)) (void)view_.navigate(url);
  }

  void replace(const std::string& url) override {
    if (!recoverable(url)) return;
    // Only the error page is ever replaced; should another document have come in the meantime,
    // a normal load does what was meant.
    const std::string script = "(function (u) { if (!location.href.startsWith(" +
                               nlohmann::json(recovery::error_page_url_prefix()).dump() +
                               ")) return false; location.replace(u); return true; })(" +
                               nlohmann::json(url).dump() + ")";
    std::weak_ptr<int> life = life_;
    HRESULT hr = webview_->ExecuteScript(
        qv::win::wide(script).c_str(),
        make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([this, life, url](
                                                                     HRESULT result,
                                                                     LPCWSTR json) -> HRESULT {
          if (life.expired()) return S_OK;
          if (FAILED(result) || !json || std::wstring(json) != L"true") load(url);
          return S_OK;
        }).get());
    if (FAILED(hr)) load(url);
  }

  // Announced as the host's own: the window's guard lets its own reload through, on the error
  // page too.
  void reload() override { view_.reload(); }

  void start_timer(std::chrono::milliseconds delay) override {
    // Setting it again replaces the pending one.
    SetTimer(window_.get(), kTimerId, static_cast<UINT>(std::max<std::int64_t>(delay.count(), 1)),
             nullptr);
  }

  void stop_timer() override { KillTimer(window_.get(), kTimerId); }

  bool network_available() override {
    // Without the service (or under a system that lacks it) a network is assumed: the retries
    // find out.
    if (!networks_ && !networks_tried_) {
      networks_tried_ = true;
      CoCreateInstance(kNetworkListManager, nullptr, CLSCTX_ALL, __uuidof(INetworkListManager),
                       reinterpret_cast<void**>(networks_.put()));
    }
    NLM_CONNECTIVITY connectivity{};
    if (!networks_ || FAILED(networks_->GetConnectivity(&connectivity))) return true;
    return connectivity != NLM_CONNECTIVITY_DISCONNECTED;
  }

 private:
  void create_window() {
    register_window_class(kWindowClassName, window_proc);
    window_.reset(CreateWindowExW(0, kWindowClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr));
    if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<WinRecovery*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == WM_TIMER && wparam == kTimerId) {
      KillTimer(hwnd, kTimerId);  // one shot
      self->recovery_.timer_fired();
      return 0;
    }
    if (self && msg == WM_TIMER && wparam == kDownloadWaitTimer) {
      KillTimer(hwnd, kDownloadWaitTimer);
      self->failure_stands();
      return 0;
    }
    if (self && msg == kNetworkChanged) {
      self->watch_addresses();  // the notification is spent: ask for the next one
      self->recovery_.network_changed(self->network_available());
      return 0;
    }
    if (self && msg == kUserReload) {
      self->recovery_.user_reload();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  // The system's address changes: one notification per request, signalled on an event that a
  // pool thread waits for and passes on to the UI thread.
  void watch_addresses() {
    if (!window_) return;
    if (!address_event_) {
      address_event_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
      if (!address_event_) return;
      HANDLE wait = nullptr;
      if (!RegisterWaitForSingleObject(
              &wait, address_event_.get(),
              [](void* data, BOOLEAN) {
                PostMessageW(static_cast<HWND>(data), kNetworkChanged, 0, 0);
              },
              window_.get(), INFINITE, WT_EXECUTEDEFAULT))
        return;
      wait_.reset(wait);
    }
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = address_event_.get();
    HANDLE handle = nullptr;  // the system's, for overlapped use: never closed by us
    DWORD result = NotifyAddrChange(&handle, &overlapped_);
    // Where the system cannot tell (ERROR_NOT_SUPPORTED), the timer's retries remain.
    watching_ = result == ERROR_IO_PENDING;
  }

  template <class Source, class Handler, class Args, class Add, class Remove>
  void subscribe_to(const ComPtr<Source>& source, Add add, Remove remove,
                    void (WinRecovery::*on)(Args*)) {
    std::weak_ptr<int> life = life_;
    auto handler = make_handler<Handler>([this, life, on](auto*, Args* args) -> HRESULT {
      if (!life.expired() && args) (this->*on)(args);
      return S_OK;
    });
    EventRegistrationToken token{};
    if (FAILED((source.get()->*add)(handler.get(), &token))) return;
    removers_.push_back([source, remove, token] { (source.get()->*remove)(token); });
  }

  void subscribe() {
    subscribe_to<ICoreWebView2, ICoreWebView2ContentLoadingEventHandler>(
        webview_, &ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading,
        &WinRecovery::on_content_loading);
    subscribe_to<ICoreWebView2, ICoreWebView2NavigationStartingEventHandler>(
        webview_, &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
        &WinRecovery::on_navigation_starting);
    subscribe_to<ICoreWebView2, ICoreWebView2NavigationCompletedEventHandler>(
        webview_, &ICoreWebView2::add_NavigationCompleted,
        &ICoreWebView2::remove_NavigationCompleted, &WinRecovery::on_navigation_completed);
    if (auto webview4 = webview_.query<ICoreWebView2_4>())
      subscribe_to<ICoreWebView2_4, ICoreWebView2DownloadStartingEventHandler>(
          webview4, &ICoreWebView2_4::add_DownloadStarting,
          &ICoreWebView2_4::remove_DownloadStarting, &WinRecovery::on_download_starting);
    subscribe_to<ICoreWebView2, ICoreWebView2ProcessFailedEventHandler>(
        webview_, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
        &WinRecovery::on_process_failed);
    subscribe_to<ICoreWebView2Controller, ICoreWebView2AcceleratorKeyPressedEventHandler>(
        controller_, &ICoreWebView2Controller::add_AcceleratorKeyPressed,
        &ICoreWebView2Controller::remove_AcceleratorKeyPressed, &WinRecovery::on_key);
  }

  void on_content_loading(ICoreWebView2ContentLoadingEventArgs* args) {
    page_answers();  // a page process that commits a document is answering
    // The engine's own error document for a failed load is no page of anybody's.
    BOOL error_page = FALSE;
    args->get_IsErrorPage(&error_page);
    if (error_page) return;
    // Another document came: a failure still waiting for its download is old news.
    drop_pending_failure();
    CoString source;
    webview_->get_Source(source.put());
    recovery_.committed(source.utf8());
  }

  void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    UINT64 id = 0;
    CoString uri;
    if (FAILED(args->get_NavigationId(&id)) || FAILED(args->get_Uri(uri.put()))) return;
    navigations_.emplace_back(id, uri.utf8());
    if (navigations_.size() > kNavigationsKept) navigations_.pop_front();
  }

  void on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    ComPtr<ICoreWebView2DownloadOperation> operation;
    CoString uri;
    if (FAILED(args->get_DownloadOperation(operation.put())) || !operation ||
        FAILED(operation->get_Uri(uri.put())))
      return;
    const std::string url = uri.utf8();
    // The failure it ended with, come first, was the download's: the page stays as it was.
    if (pending_ && contains(pending_->navigation_urls, url)) return drop_pending_failure();
    downloads_seen_.emplace_back(url, GetTickCount64());
    if (downloads_seen_.size() > kNavigationsKept) downloads_seen_.pop_front();
  }

  void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = TRUE;
    args->get_IsSuccess(&success);
    if (success) return;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&status);
    // The address the failed load was for: the engine's source names it by now.
    CoString source;
    webview_->get_Source(source.put());
    // Whether it became a download is settled before the status says what failed.
    if (status == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED) {
      UINT64 id = 0;
      args->get_NavigationId(&id);
      const std::vector<std::string> urls = navigation_urls(id);
      if (download_seen(urls)) return;
      if (!urls.empty()) {
        pending_ = PendingFailure{urls, source.utf8(), cause_of(status)};
        SetTimer(window_.get(), kDownloadWaitTimer, kDownloadWaitMs, nullptr);
        return;
      }
    }
    recovery_.load_failed(source.utf8(), cause_of(status));
  }

  // Every address the navigation went to: the download may name the one a redirect led to.
  std::vector<std::string> navigation_urls(UINT64 id) const {
    std::vector<std::string> out;
    for (const auto& [known, url] : navigations_)
      if (known == id) out.push_back(url);
    return out;
  }

  static bool contains(const std::vector<std::string>& urls, const std::string& url) {
    return std::find(urls.begin(), urls.end(), url) != urls.end();
  }

  bool download_seen(const std::vector<std::string>& urls) {
    const ULONGLONG now = GetTickCount64();
    std::erase_if(downloads_seen_,
                  [now](const auto& seen) { return now - seen.second > kDownloadSeenMs; });
    auto found = std::find_if(downloads_seen_.begin(), downloads_seen_.end(),
                              [&](const auto& seen) { return contains(urls, seen.first); });
    if (found == downloads_seen_.end()) return false;
    downloads_seen_.erase(found);  // one failure per download
    return true;
  }

  // No download came for it: the failure is the connection's.
  void failure_stands() {
    auto pending = std::exchange(pending_, std::nullopt);
    if (pending) recovery_.load_failed(pending->source, pending->cause);
  }

  void drop_pending_failure() {
    pending_.reset();
    if (window_) KillTimer(window_.get(), kDownloadWaitTimer);
  }

  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) return;
    switch (kind) {
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        page_answers();  // nothing left to wait for
        recovery_.process_gone();
        break;
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        page_unresponsive();
        break;
      case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // Every view is closed with it: the program recovers them all at once.
        if (browser_gone_) browser_gone_();
        break;
      default:  // helper processes: the engine starts them again
        break;
    }
  }

  // The engine names a long-running script or a busy system as causes: the page may come back,
  // and reloading it loses what the user typed. The user decides, in the host's strip; while it
  // shows, further reports change nothing. 等待 starts the count again.
  void page_unresponsive() {
    if (take_question_) return;
    const auto now = std::chrono::steady_clock::now();
    if (last_unresponsive_ && now - *last_unresponsive_ > kUnresponsiveGap) unresponsive_ = 0;
    last_unresponsive_ = now;
    if (++unresponsive_ < kUnresponsiveReports) return;
    unresponsive_ = 0;
    PermissionPrompt prompt;
    prompt.text = kUnresponsiveText;
    prompt.allow_label = kWaitButton;
    prompt.deny_label = kReloadButton;
    std::weak_ptr<int> life = life_;
    auto refit = [this, life] {
      if (!life.expired()) view_.fit();
    };
    take_question_ = show_host_question(view_.parent_window(), refit, prompt,
                                        [this, life](PermissionAnswer answer) {
                                          if (life.expired()) return;
                                          take_question_ = nullptr;
                                          last_unresponsive_.reset();
                                          // Not from inside the strip's own message: the reload
                                          // goes through the loop.
                                          if (answer == PermissionAnswer::kDeny)
                                            PostMessageW(window_.get(), kUserReload, 0, 0);
                                        });
  }

  // The page answers again (a document committed, or its process is gone): the question is moot.
  void page_answers() {
    unresponsive_ = 0;
    last_unresponsive_.reset();
    if (auto take = std::exchange(take_question_, nullptr)) take();
  }

  void on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    UINT key = 0;
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return;
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) return;  // Alt held is a system key
    // With Shift or Ctrl too: what browsers call a hard reload is a reload here as well (the
    // engine's own would not pass the window's guard on the error page).
    const bool control = GetKeyState(VK_CONTROL) < 0;
    const bool reload = key == VK_F5 || (key == 'R' && control);
    if (!reload) return;
    args->put_Handled(TRUE);
    // A key held down repeats: one reload per press, and the engine's own is kept out either way.
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
    if (SUCCEEDED(args->get_PhysicalKeyStatus(&status)) && status.WasKeyDown) return;
    // The browser process waits while this handler runs: the reload comes after it.
    PostMessageW(window_.get(), kUserReload, 0, 0);
  }

  HostedWebView& view_;
  std::function<void()> browser_gone_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  ComPtr<INetworkListManager> networks_;
  bool networks_tried_ = false;
  qv::win::OwnedWindow window_;
  qv::win::OwnedHandle address_event_;
  qv::win::OwnedWait wait_;
  OVERLAPPED overlapped_{};
  bool watching_ = false;
  int unresponsive_ = 0;  // reports of a hung page in a row
  std::optional<std::chrono::steady_clock::time_point> last_unresponsive_;
  std::function<void()> take_question_;  // the hung page's question, while it shows
  // A failed navigation that may yet turn out to be a download.
  struct PendingFailure {
    std::vector<std::string> navigation_urls;
    std::string source;
    Cause cause;
  };
  std::optional<PendingFailure> pending_;
  std::deque<std::pair<UINT64, std::string>> navigations_;        // id, address
  std::deque<std::pair<std::string, ULONGLONG>> downloads_seen_;  // address, when
  std::vector<std::function<void()>> removers_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  LoadRecovery recovery_;
};

}  // namespace

std::unique_ptr<ViewRecovery> attach_recovery(HostedWebView& view,
                                              ICoreWebView2Controller* controller,
                                              ICoreWebView2* webview,
                                              std::function<void()> browser_gone) {
  return std::make_unique<WinRecovery>(view, controller, webview, std::move(browser_gone));
}

}  // namespace qv::shell::win
