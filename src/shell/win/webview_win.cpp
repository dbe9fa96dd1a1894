// The browser view on Windows: Microsoft Edge WebView2, created through the WebView2Loader.dll
// that ships beside the program (loaded from there only, never from the search path), filling
// its window's client area.
//
// Page loads: "started" is ContentLoading, the first moment the new top-level document exists
// (NavigationStarting still belongs to the old one, and a script run then would land there);
// "finished" is NavigationCompleted, successful or not. Both are top-level only: frames have
// events of their own, which the view does not take.
//
// The bridge: the engine has no script world of the host's own, so the sender is whatever the
// engine reports for the top-level document that posted (the message's own source), never what
// the message says; frames' messages arrive on events the view does not take.
#include <windows.h>
// The system headers below need windows.h before them.
#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/local_content.h"
#include "core/permissions.h"
#include "core/recovery.h"
#include "core/uri_normalize.h"
#include "core/url.h"
#include "platform/platform.h"
#include "platform/win_strings.h"
#include "shell/host_commands.h"
#include "shell/win/com_win.h"
#include "shell/win/downloads_win.h"
#include "shell/win/engine_win.h"
#include "shell/win/environment_options_win.h"
#include "shell/win/keys_win.h"
#include "shell/win/navigation_guard_win.h"
#include "shell/win/own_input_win.h"
#include "shell/win/permission_prompt_win.h"
#include "shell/win/popup_win.h"
#include "shell/win/recovery_win.h"
#include "shell/win/script_dialogs_win.h"
#include "shell/win/sound_win.h"
#include "shell/win/win_parts.h"

QV_WEBVIEW2_IID(ICoreWebView2_18)
QV_WEBVIEW2_IID(ICoreWebView2Settings3)
QV_WEBVIEW2_IID(ICoreWebView2LaunchingExternalUriSchemeEventHandler)
QV_WEBVIEW2_IID(ICoreWebView2DocumentTitleChangedEventHandler)
QV_WEBVIEW2_IID(ICoreWebView2WindowCloseRequestedEventHandler)

namespace qv {
// Page-side scripts compiled in from web/.
extern const std::string_view kBridgeWebView2Script;
extern const std::string_view kBridgeInvokeScript;
extern const std::string_view kLinkClickScript;
}  // namespace qv

namespace qv::shell::win {
namespace {

using qv::win::narrow;
using qv::win::wide;

constexpr const wchar_t* kLoaderName = L"WebView2Loader.dll";

using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// The loader beside the executable. Only that file: a loader found anywhere else would run
// whatever was put there. Once the engine is running it stays loaded for the process's life: its
// windows and callbacks may outlive any view.
struct Loader {
  HMODULE module = nullptr;
  CreateEnvironmentFn create = nullptr;
};

Result<Loader> load_engine() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return fail("the program's own path is unknown");
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  path.resize(path.find_last_of(L"\\/") + 1);
  path += kLoaderName;
  // An absolute path, and its own dependencies from its folder and System32 only.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module)
    return fail("cannot load " + narrow(path) + ": " + qv::win::system_message(GetLastError()));
  auto create = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  auto version = reinterpret_cast<VersionFn>(reinterpret_cast<void*>(
      GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!create || !version) {
    FreeLibrary(module);
    return fail(narrow(path) + " is not a WebView2 loader");
  }
  CoString found;
  HRESULT hr = version(nullptr, found.put());
  if (FAILED(hr) || !found.get() || !*found.get()) {
    FreeLibrary(module);
    return fail("no WebView2 Runtime is installed (" + hresult_text(hr) + ")");
  }
  return Loader{module, create};
}

// The user hears it in a message box, told apart by the engine's answer; start-up's own report
// adds the one line on stderr.
Error engine_unavailable(HWND owner, HRESULT hr, const std::string& detail,
                         const std::optional<std::wstring>& folder) {
  MessageBoxW(owner, engine_failure_text(hr, folder).c_str(), L"栖禾小筑",
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return Error{"the browser engine is unavailable: " + detail};
}

// No loader, or no runtime for it.
constexpr HRESULT kRuntimeMissing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Whether the address is the local-content origin's.
bool is_local(const std::string& url) { return is_local_content_url(url); }

// Whether the engine says a document of another origin made the request.
bool from_remote_document(ICoreWebView2WebResourceRequest* request) {
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (FAILED(request->get_Headers(headers.put())) || !headers) return false;
  const std::string origin = local_content_origin();
  if (auto from = request_header(headers.get(), L"Origin"); from && *from != origin) return true;
  if (auto from = request_header(headers.get(), L"Referer");
      from && !from->empty() && !is_local(*from))
    return true;
  return false;
}

std::wstring page_scripts(App& app) {
  // The error page shows what it is given and needs no command: it gets no way to post at all.
  std::string script =
      "(function () {\nif (location.protocol === \"qv:\" && location.pathname === " +
      nlohmann::json(std::string(recovery::kErrorPagePath)).dump() + ") return;\n";
  script += kBridgeWebView2Script;
  // The same scripts as elsewhere, only in the local origin's top document (the engine puts
  // scripts into every document and frame).
  script +=
      "\n(function () {\n"
      "  if (window !== window.top || location.protocol !== \"qv:\" ||\n"
      "      location.host !== \"localhost\") return;\n";
  script += kBridgeInvokeScript;
  auto* opener = app.state<Opener>();
  if (opener && opener->open_links_on_click) {
    // The link-click script posts on a channel by WebKit's name; here that channel is the
    // engine's, and nothing of it reaches the page's own globals.
    script += "\n(function (window) {\n";
    script += kLinkClickScript;
    script +=
        "\n})({\n"
        "  webkit: { messageHandlers: { qvLocalBridge: { postMessage: function (m) {\n"
        "    window.chrome.webview.postMessage(m);\n"
        "    return Promise.resolve();\n"
        "  } } } },\n"
        "  addEventListener: window.addEventListener.bind(window)\n"
        "});\n";
  }
  script += "\n})();\n})();\n";
  return wide(script);
}

class WinWebView final : public HostedWebView, public EngineClient {
 public:
  WinWebView(App& app, HWND parent, const WindowConfig& config, std::shared_ptr<PageLoadHook> hook,
             bool com_initialized)
      : app_(app),
        parent_(parent),
        config_(config),
        hook_(std::move(hook)),
        com_initialized_(com_initialized),
        pending_url_(config.url.to_string()) {}

  // A popup's view: the engine fills it in (the opener's request names the address).
  WinWebView(App& app, HWND parent, const std::string& label, PopupViewParts popup)
      : app_(app), parent_(parent), hook_(popup.hook), com_initialized_(false) {
    config_.label = label;
    popup_ = std::move(popup);
  }

  ~WinWebView() override {
    life_.reset();  // callbacks still on their way find the view gone
    // The application is going when `main`'s view goes: its popups go first, while the engine
    // is still there.
    if (!popup_) {
      close_popups(app_);
      end_downloads(app_);
    }
    // An opener still waiting for this view gets none.
    if (popup_ && popup_->ready) std::exchange(popup_->ready, nullptr)(nullptr);
    drop_engine();
    if (!popup_) leave_engine(app_, *this);
    if (com_initialized_) CoUninitialize();
  }

  // The program's engine calls engine_ready once its environment is there.
  Result<void> start(const Loader& loader) { return join_engine(app_, loader.create, *this); }

  void engine_ready(ICoreWebView2Environment* environment) override {
    environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
    create_controller();
  }

  // Closed with the browser process: the address the window was meant to show is shown again in
  // the new one (an error page's stands for the address that failed).
  void engine_lost() override {
    std::string address;
    if (recovery_) address = recovery_->recovery().state().address();
    if (address.empty()) address = config_.url.to_string();
    drop_engine();
    pending_url_ = address;
  }

  HWND engine_owner() const override { return GetAncestor(parent_, GA_ROOT); }

  // A popup's view, from the opener's environment.
  Result<void> start_popup() {
    environment_ = ComPtr<ICoreWebView2Environment>::retain(popup_->environment);
    if (!environment_) return fail("no browser environment to share");
    HRESULT hr = create_controller();
    if (!controller_requested_) return fail("the engine's view failed (" + hresult_text(hr) + ")");
    return {};
  }

  const std::string& label() const override { return config_.label; }

  std::string url() const override {
    if (!webview_) return pending_url_;
    CoString source;
    if (FAILED(webview_->get_Source(source.put()))) return "";
    return source.utf8();
  }

  Result<void> evaluate_script(std::string script) override {
    // Before the engine is there no document exists to run it in.
    if (!webview_) return {};
    HRESULT hr = webview_->ExecuteScript(
        wide(script).c_str(),
        make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) -> HRESULT {
          return S_OK;
        }).get());
    if (FAILED(hr)) return fail("the engine refused the script (" + hresult_text(hr) + ")");
    return {};
  }

  void evaluate_script_with_result(std::string script, ScriptDone done) override {
    if (!webview_) return done(fail("the browser view is not ready"));
    auto shared = std::make_shared<ScriptDone>(std::move(done));
    HRESULT hr = webview_->ExecuteScript(
        wide(script).c_str(),
        make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([shared](HRESULT result,
                                                                          LPCWSTR json) -> HRESULT {
          if (FAILED(result))
            (*shared)(fail("script failed (" + hresult_text(result) + ")"));
          else
            (*shared)(json ? narrow(json) : std::string("null"));
          return S_OK;
        }).get());
    if (FAILED(hr)) (*shared)(fail("the engine refused the script (" + hresult_text(hr) + ")"));
  }

  Result<void> navigate(const std::string& url) override {
    // The host may open its own pages; pages may not (navigation_guard_win.h).
    if (guard_) guard_->host_navigates(url);
    if (!webview_) {
      pending_url_ = url;
      return {};
    }
    HRESULT hr = webview_->Navigate(wide(url).c_str());
    if (FAILED(hr)) return fail("the engine refused the address (" + hresult_text(hr) + ")");
    return {};
  }

  bool has_engine() const override { return static_cast<bool>(webview_); }

  void reload() override {
    if (!webview_) return;
    // The guard lets the host's own reload through, whatever the page is (the error page
    // included, which nobody else may load).
    if (guard_) guard_->host_navigates(url());
    webview_->Reload();
  }

  void fit() override {
    if (!controller_) return;
    RECT client{};
    GetClientRect(parent_, &client);
    place_permission_prompts(parent_, client);
    place_download_notices(parent_, client);
    controller_->put_Bounds(client);
  }

  HWND parent_window() const override { return parent_; }

  void parent_moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  void set_visible(bool visible) override {
    if (visible == visible_ && applied_) return;
    visible_ = visible;
    apply_visibility();
    if (visible_ && site_permissions_) site_permissions_->window_shown();
    if (!visible_ && site_permissions_) site_permissions_->window_hidden();
  }

  LoadRecovery* recovery() override { return recovery_ ? &recovery_->recovery() : nullptr; }

  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  // Without an engine (not there yet, or lost) no page is there to ask.
  void ask_to_leave(std::function<void(bool)> left) override {
    if (!dialogs_) return left(true);
    dialogs_->ask_to_leave(std::move(left));
  }

 private:
  // Every object of the engine let go; callbacks still on their way find nothing.
  void drop_engine() {
    life_ = std::make_shared<int>(0);
    keys_.reset();
    dialogs_.reset();
    downloads_.reset();
    site_permissions_.reset();
    recovery_.reset();
    guard_.reset();
    if (webview_)
      for (auto& remove : removers_) remove();
    removers_.clear();
    if (controller_) controller_->Close();
    webview2_19_.reset();
    settings_.reset();
    webview_.reset();
    controller_.reset();
    environment_.reset();
    top_local_ = false;
    entering_local_.reset();
    committed_navigation_ = 0;
    applied_ = false;
    controller_requested_ = false;
  }

  HRESULT engine_failed(HRESULT hr, const std::string& detail) {
    if (popup_) {
      // A popup that cannot be made is no reason to end the program: the opener gets nothing.
      std::fprintf(stderr, "popup window: %s\n", detail.c_str());
      if (popup_->ready) std::exchange(popup_->ready, nullptr)(nullptr);
      return S_OK;
    }
    // Start-up is over by now, but without an engine the window would stay empty for good.
    int code = report_setup_failure(
        engine_unavailable(parent_, hr, detail, webview_data_directory(app_.context())));
    app_.request_exit(code);
    return S_OK;
  }

  HRESULT create_controller() {
    std::weak_ptr<int> life = life_;
    auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this, life](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
          if (life.expired()) return S_OK;
          if (FAILED(result) || !controller)
            return engine_failed(FAILED(result) ? result : E_FAIL,
                                 "the engine's view failed (" + hresult_text(result) + ")");
          controller_ = ComPtr<ICoreWebView2Controller>::retain(controller);
          return attach();
        });
    HRESULT hr = environment_->CreateCoreWebView2Controller(parent_, done.get());
    if (FAILED(hr)) return engine_failed(hr, "the engine's view failed (" + hresult_text(hr) + ")");
    controller_requested_ = true;
    return S_OK;
  }

  HRESULT attach() {
    if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_)
      return engine_failed(E_FAIL, "the engine has no view");
    // Optional: older runtimes lack it, and then the memory hint is skipped.
    webview2_19_ = webview_.query<ICoreWebView2_19>();
    apply_settings();
    fit();
    visible_ = IsWindowVisible(parent_) && !IsIconic(parent_);
    apply_visibility();
    // Presses are counted from before the first page: a request may follow the first click.
    (void)own_input(app_);
    guard_ = std::make_unique<NavigationGuard>(app_, parent_, webview_.get(), !popup_,
                                               [this, life = std::weak_ptr<int>(life_)] {
                                                 if (!life.expired()) fit();
                                               });
    subscribe();
    site_permissions_ = attach_site_permissions(
        app_, config_.label, parent_, webview_.get(),
        [this, life = std::weak_ptr<int>(life_)] {
          if (!life.expired()) fit();
        },
        [this, life = std::weak_ptr<int>(life_)] {
          return !life.expired() && guard_ && guard_->foreign_frames();
        });
    downloads_ = attach_downloads(app_, parent_, webview_.get());
    keys_ = attach_window_keys(app_, GetAncestor(parent_, GA_ROOT), controller_.get());
    dialogs_ =
        attach_script_dialogs(app_, GetAncestor(parent_, GA_ROOT), webview_.get(), settings_.get(),
                              [this](const std::string& url) { (void)navigate(url); });
    attach_sound_policy(app_, webview_.get());
    recovery_ = attach_recovery(*this, controller_.get(), webview_.get(),
                                [app = &app_] { engine_browser_gone(*app); });
    if (popup_) {
      // A remote page's window: no bridge, and of the local content only the pages the program
      // itself opens there (its error page). The engine navigates it once the opener's request
      // has it.
      if (!popup_->first_url.empty()) guard_->host_navigates(popup_->first_url);
      if (popup_->ready) std::exchange(popup_->ready, nullptr)(webview_.get());
      serve_local_content();
      return S_OK;
    }
    serve_local_content();
    // The page scripts are ready only once the engine has called back: the first page loads
    // after that, or it would run without its bridge. Without them (the engine refused) the page
    // still loads.
    std::weak_ptr<int> life = life_;
    HRESULT hr = webview_->AddScriptToExecuteOnDocumentCreated(
        page_scripts(app_).c_str(),
        make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [this, life](HRESULT result, LPCWSTR) -> HRESULT {
              if (life.expired()) return S_OK;
              if (FAILED(result))
                std::fprintf(stderr, "the page scripts were refused (%s)\n",
                             hresult_text(result).c_str());
              navigate_pending();
              return S_OK;
            })
            .get());
    if (FAILED(hr)) navigate_pending();
    return S_OK;
  }

  void navigate_pending() {
    std::string url = std::exchange(pending_url_, std::string());
    if (!url.empty()) (void)navigate(url);
  }

  // The filter for the local-content scheme and the handler that answers it. A popup's come after
  // the engine took it as the new window: what it set up before then belongs to contents the
  // engine replaces.
  void serve_local_content() {
    subscribe_to<ICoreWebView2WebResourceRequestedEventHandler>(
        &ICoreWebView2::add_WebResourceRequested, &ICoreWebView2::remove_WebResourceRequested,
        &WinWebView::on_resource_requested);
    webview_->AddWebResourceRequestedFilter((wide(kLocalContentScheme) + L"://*").c_str(),
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }

  void apply_settings() {
    if (FAILED(webview_->get_Settings(settings_.put())) || !settings_) return;
#ifdef NDEBUG
    const bool devtools = false;
#else
    const bool devtools = config_.devtools.value_or(true);
#endif
    settings_->put_AreDevToolsEnabled(devtools);
    settings_->put_IsZoomControlEnabled(config_.zoom_hotkeys_enabled);
    settings_->put_IsWebMessageEnabled(TRUE);
    settings_->put_IsScriptEnabled(TRUE);
    // The engine's own history keys (Alt+Left / Alt+Right, the back and forward buttons) stand
    // in for a browser's toolbar: said explicitly, so no default of a runtime can take them.
    if (auto settings3 = settings_.query<ICoreWebView2Settings3>())
      settings3->put_AreBrowserAcceleratorKeysEnabled(TRUE);
  }

  void apply_visibility() {
    if (!controller_) return;
    applied_ = true;
    // Hidden (in the tray, or minimised): the page runs on as a browser's background tab does,
    // its timers throttled to background rates, which the service's pages are written for; it
    // keeps its connections and its sign-in, and the engine is asked to use less memory. It is
    // never suspended (TrySuspend would stop its timers). Shown: memory back to normal before
    // the page is seen.
    if (visible_) set_memory_target(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
    controller_->put_IsVisible(visible_);
    if (!visible_) set_memory_target(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
  }

  void set_memory_target(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) {
    if (webview2_19_) webview2_19_->put_MemoryUsageTargetLevel(level);
  }

  template <class Handler, class Args, class Add, class Remove>
  void subscribe_to(Add add, Remove remove, void (WinWebView::*on)(Args*)) {
    std::weak_ptr<int> life = life_;
    auto handler = make_handler<Handler>([this, life, on](ICoreWebView2*, Args* args) -> HRESULT {
      if (!life.expired() && args) (this->*on)(args);
      return S_OK;
    });
    EventRegistrationToken token{};
    if (FAILED((webview_.get()->*add)(handler.get(), &token))) return;
    removers_.push_back([this, remove, token] { (webview_.get()->*remove)(token); });
  }

  void subscribe() {
    subscribe_to<ICoreWebView2ContentLoadingEventHandler>(&ICoreWebView2::add_ContentLoading,
                                                          &ICoreWebView2::remove_ContentLoading,
                                                          &WinWebView::on_content_loading);
    subscribe_to<ICoreWebView2NavigationStartingEventHandler>(
        &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
        &WinWebView::on_navigation_starting);
    subscribe_to<ICoreWebView2NavigationCompletedEventHandler>(
        &ICoreWebView2::add_NavigationCompleted, &ICoreWebView2::remove_NavigationCompleted,
        &WinWebView::on_navigation_completed);
    subscribe_to<ICoreWebView2WebMessageReceivedEventHandler>(
        &ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
        &WinWebView::on_web_message);
    subscribe_to<ICoreWebView2NewWindowRequestedEventHandler>(
        &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
        &WinWebView::on_new_window);
    subscribe_to_external_schemes();
    if (!popup_) return;
    std::weak_ptr<int> life = life_;
    auto title = make_handler<ICoreWebView2DocumentTitleChangedEventHandler>(
        [this, life](ICoreWebView2*, IUnknown*) -> HRESULT {
          CoString text;
          if (!life.expired() && popup_->title &&
              SUCCEEDED(webview_->get_DocumentTitle(text.put())))
            popup_->title(text.utf8());
          return S_OK;
        });
    EventRegistrationToken title_token{};
    if (SUCCEEDED(webview_->add_DocumentTitleChanged(title.get(), &title_token)))
      removers_.push_back(
          [this, title_token] { webview_->remove_DocumentTitleChanged(title_token); });
    auto close = make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
        [this, life](ICoreWebView2*, IUnknown*) -> HRESULT {
          if (!life.expired() && popup_->close_requested) popup_->close_requested();
          return S_OK;
        });
    EventRegistrationToken close_token{};
    if (SUCCEEDED(webview_->add_WindowCloseRequested(close.get(), &close_token)))
      removers_.push_back(
          [this, close_token] { webview_->remove_WindowCloseRequested(close_token); });
  }

  // Addresses the engine hands to another program (mailto:, tel:, ...): mailto: and tel: are
  // ours to decide, launched by us or not at all; other schemes keep the engine's own question.
  // Optional: older runtimes lack the event, and then NavigationStarting alone catches them.
  void subscribe_to_external_schemes() {
    auto webview18 = webview_.query<ICoreWebView2_18>();
    if (!webview18) return;
    std::weak_ptr<int> life = life_;
    auto launching = make_handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
        [this, life](ICoreWebView2*,
                     ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) -> HRESULT {
          if (life.expired() || !args) return S_OK;
          CoString uri;
          BOOL user = FALSE;
          args->get_Uri(uri.put());
          args->get_IsUserInitiated(&user);
          if (take_handler_navigation(app_, uri.utf8(), user != FALSE)) args->put_Cancel(TRUE);
          return S_OK;
        });
    EventRegistrationToken token{};
    if (SUCCEEDED(webview18->add_LaunchingExternalUriScheme(launching.get(), &token)))
      removers_.push_back(
          [webview18, token] { webview18->remove_LaunchingExternalUriScheme(token); });
  }

  void notify(PageLoadKind kind) {
    if (hook_ && *hook_) (*hook_)(*this, PageLoad{url(), kind});
  }

  void on_content_loading(ICoreWebView2ContentLoadingEventArgs* args) {
    args->get_NavigationId(&committed_navigation_);
    page_windows_->new_page();
    top_local_ = entering_local_.has_value() && is_local(url());
    entering_local_.reset();
    notify(PageLoadKind::kStarted);
  }

  // Only a navigation whose document was committed has finished loading; a cancelled or
  // refused one leaves the old document, which has had its notifications.
  void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    args->get_NavigationId(&id);
    if (id != committed_navigation_) {
      entering_local_.reset();
      return;
    }
    notify(PageLoadKind::kFinished);
  }

  // The local origin is entered by the host only. A remote page cannot take the window there,
  // not even through a link the user clicks: the engine reports the host's own navigations as
  // user-initiated too, so that flag tells nothing here. Who else may move the window:
  // navigation_guard_win.h.
  void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    CoString uri;
    args->get_Uri(uri.put());
    std::string target = uri.utf8();
    // A file dropped outside the page's upload areas: the engine would show it in place of the
    // page. No page of these windows is a local file, and the page stays where it is.
    if (has_scheme(target, "file")) {
      args->put_Cancel(TRUE);
      return;
    }
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    // mailto: and tel: belong to the mail and phone programs; the page stays where it is.
    if (take_handler_navigation(app_, target, user != FALSE)) {
      args->put_Cancel(TRUE);
      return;
    }
    entering_local_.reset();
    if (guard_->admit(args, url()) && is_local(target)) entering_local_ = target;
  }

  void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Who posted is the engine's record of the sending document; the body says nothing about it.
    CoString source, body;
    if (FAILED(args->get_Source(source.put()))) return;
    std::string from = source.utf8();
    if (recovery::is_error_page_url(from)) return;  // no bridge there: no answer either
    Sender sender{config_.label, config_.label,
                  is_local(from) ? PageKind::kLocal : PageKind::kRemote, from};
    nlohmann::json reply = {{"id", nullptr}, {"ok", false}, {"value", "invalid request"}};
    nlohmann::json request;
    if (SUCCEEDED(args->get_WebMessageAsJson(body.put())) && body.get())
      request = nlohmann::json::parse(body.utf8(), nullptr, false);
    if (request.is_object()) {
      if (auto id = request.find("id"); id != request.end() && id->is_number()) reply["id"] = *id;
      auto cmd = request.find("cmd");
      if (cmd != request.end() && cmd->is_string()) {
        const nlohmann::json args_json = request.value("args", nlohmann::json::object());
        auto arg = [&](std::string_view key) -> std::optional<std::string> {
          if (!args_json.is_object()) return std::nullopt;
          auto it = args_json.find(std::string(key));
          if (it == args_json.end() || !it->is_string()) return std::nullopt;
          return it->get<std::string>();
        };
        CommandAnswer answer = answer_command(app_, sender, cmd->get<std::string>(), arg);
        using Kind = CommandAnswer::Kind;
        reply["ok"] = answer.kind != Kind::kFailure;
        reply["value"] = answer.kind == Kind::kBool   ? nlohmann::json(answer.flag)
                         : answer.kind == Kind::kNone ? nlohmann::json(nullptr)
                                                      : nlohmann::json(answer.text);
      }
    }
    webview_->PostWebMessageAsJson(
        wide(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).c_str());
  }

  // window.open, target="_blank" and modified clicks: never a window of the engine's own.
  void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    handle_new_window(app_, {environment_.get(), hook_, url(), page_windows_}, args);
  }

  void on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoString uri;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put())))
      return;
    // The engine matches filters against the address normalised and without its fragment; what
    // Request.Uri itself carries is not documented, so both readings are compared alike.
    std::string address = normalized_uri(uri.utf8());
    ComPtr<ICoreWebView2WebResourceResponse> response;
    // Any other host under the scheme does not exist. Local content is served only to a local
    // top document (and to the local page the window is entering): a remote document's request
    // finds nothing, also one that sends no Origin or Referer (a frame with no-referrer).
    const bool for_local_page =
        top_local_ || (entering_local_ && same_resource(*entering_local_, address));
    std::optional<LocalAsset> asset;
    if (is_local(address) && for_local_page && !from_remote_document(request.get())) {
      std::string path = address.substr(local_content_origin().size());
      path = path.substr(0, path.find_first_of("?#"));
      if (auto found = find_local_asset(app_.context().assets, path)) asset = std::move(*found);
    }
    if (asset) {
      ComPtr<IStream> stream = ComPtr<IStream>::adopt(
          SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->bytes.data()),
                            static_cast<UINT>(asset->bytes.size())));
      std::wstring headers = L"Content-Type: " + wide(asset->mime_type);
      environment_->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(),
                                              response.put());
    } else {
      environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    }
    if (response) args->put_Response(response.get());
  }

  App& app_;
  HWND parent_;  // the host window, borrowed: it outlives its view
  WindowConfig config_;
  std::shared_ptr<PageLoadHook> hook_;
  bool com_initialized_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  ComPtr<ICoreWebView2_19> webview2_19_;
  ComPtr<ICoreWebView2Settings> settings_;
  std::vector<std::function<void()>> removers_;
  std::unique_ptr<ViewRecovery> recovery_;
  std::string pending_url_;
  std::unique_ptr<NavigationGuard> guard_;
  std::shared_ptr<PageWindows> page_windows_ = std::make_shared<PageWindows>();
  std::optional<std::string> entering_local_;  // a top navigation to a local page, allowed
  bool top_local_ = false;                     // the committed top document is a local page
  UINT64 committed_navigation_ = 0;
  bool visible_ = false;
  bool applied_ = false;
  std::unique_ptr<ViewSitePermissions> site_permissions_;
  std::unique_ptr<ViewDownloads> downloads_;
  std::unique_ptr<WindowKeys> keys_;
  std::unique_ptr<ScriptDialogs> dialogs_;
  std::optional<PopupViewParts> popup_;  // set for a popup window's view
  bool controller_requested_ = false;
};

}  // namespace

Result<std::unique_ptr<HostedWebView>> create_webview(App& app, HWND parent,
                                                      const WindowConfig& config,
                                                      std::shared_ptr<PageLoadHook> hook) {
  // The engine calls back on this thread, through its message loop: a single-threaded apartment.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE)
    return fail("COM is unavailable (" + hresult_text(com) + ")");
  auto loader = load_engine();
  if (!loader) {
    if (SUCCEEDED(com)) CoUninitialize();
    return engine_unavailable(parent, kRuntimeMissing, loader.error().message,
                              webview_data_directory(app.context()));
  }
  auto view = std::make_unique<WinWebView>(app, parent, config, std::move(hook), SUCCEEDED(com));
  // A refusal of the engine's has been explained to the user already.
  if (auto started = view->start(*loader); !started) return started.error();
  return std::unique_ptr<HostedWebView>(std::move(view));
}

Result<std::unique_ptr<HostedWebView>> create_popup_webview(App& app, HWND parent,
                                                            const std::string& label,
                                                            PopupViewParts parts) {
  auto view = std::make_unique<WinWebView>(app, parent, label, std::move(parts));
  if (auto started = view->start_popup(); !started) return started.error();
  return std::unique_ptr<HostedWebView>(std::move(view));
}

std::optional<std::wstring> webview_data_directory(const AppContext& context) {
  wchar_t* folder = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::optional<std::wstring> out;
  // On failure the engine picks its own default location; that goes unreported.
  if (SUCCEEDED(hr) && folder)
    out = std::wstring(folder) + L"\\" + qv::win::wide(context.config.identity.identifier);
  CoTaskMemFree(folder);
  return out;
}

}  // namespace qv::shell::win
