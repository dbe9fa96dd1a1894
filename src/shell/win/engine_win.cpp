#include "shell/win/engine_win.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <vector>

#include "core/recovery.h"
#include "platform/win_owners.h"
#include "shell/win/com_win.h"
#include "shell/win/downloads_win.h"
#include "shell/win/environment_options_win.h"
#include "shell/win/popup_win.h"
#include "shell/win/win_parts.h"

QV_WEBVIEW2_IID(ICoreWebView2Environment5)
QV_WEBVIEW2_IID(ICoreWebView2BrowserProcessExitedEventHandler)

namespace qv::shell::win {

EngineFailure classify_engine_failure(HRESULT hr) {
  switch (hr) {
    case HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND):
    case HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED):
      return EngineFailure::kRuntimeMissing;
    case HRESULT_FROM_WIN32(ERROR_INVALID_STATE):
      return EngineFailure::kFolderInUse;
    case E_ACCESSDENIED:
    case HRESULT_FROM_WIN32(ERROR_FILE_EXISTS):  // a file where the folder should be
      return EngineFailure::kFolderNotWritable;
    default:
      return EngineFailure::kOther;
  }
}

std::wstring engine_failure_text(HRESULT hr, const std::optional<std::wstring>& folder) {
  const std::wstring where = folder ? *folder : L"（浏览器组件的默认位置）";
  switch (classify_engine_failure(hr)) {
    case EngineFailure::kRuntimeMissing:
      return L"栖禾小筑需要 Microsoft Edge WebView2 Runtime 才能显示页面，但这台电脑上没有安装它，"
             L"或者它无法启动。\n\n"
             L"请从微软官网下载并安装 WebView2 Runtime（“常青版”）：\n"
             L"https://developer.microsoft.com/microsoft-edge/webview2/\n\n"
             L"安装完成后，请重新打开栖禾小筑。";
    case EngineFailure::kFolderInUse:
      return L"栖禾小筑的浏览器数据文件夹正被另一个以不同设置运行的程序使用，"
             L"显示页面的浏览器组件（Microsoft Edge WebView2）无法启动：\n" +
             where +
             L"\n\n请关闭正在使用这个文件夹的程序（也可以注销后重新登录 Windows），"
             L"然后重新打开栖禾小筑。";
    case EngineFailure::kFolderNotWritable:
      return L"栖禾小筑无法创建或写入浏览器数据文件夹，显示页面的浏览器组件"
             L"（Microsoft Edge WebView2）无法启动：\n" +
             where +
             L"\n\n请确认这个位置可以写入（不是只读，没有同名的文件占着它，磁盘也没有满），"
             L"然后重新打开栖禾小筑。";
    case EngineFailure::kOther:
      break;
  }
  wchar_t code[16];
  std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
  return std::wstring(L"显示页面的浏览器组件（Microsoft Edge WebView2）无法启动（错误代码 ") +
         code +
         L"）。\n\n请重新打开栖禾小筑；如果问题仍然存在，请重新安装 WebView2 Runtime：\n"
         L"https://developer.microsoft.com/microsoft-edge/webview2/";
}

namespace {

constexpr const wchar_t* kWindowClassName = L"qv-engine";
constexpr UINT_PTR kExitTimer = 1;   // the browser process's end, waited for at most this long
constexpr UINT_PTR kRetryTimer = 2;  // another attempt at a new environment
constexpr UINT kExitWaitMs = 10000;
constexpr UINT kRetryMs = 2000;
constexpr int kRetries = 3;

constexpr const wchar_t* kLostAgainText =
    L"显示页面的浏览器组件（Microsoft Edge WebView2）在短时间内接连意外退出，"
    L"栖禾小筑无法再显示页面。\n\n请重新打开栖禾小筑。登录状态会保留。";

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

class Engine {
 public:
  Engine(App& app, CreateEnvironmentFn create)
      : app_(app), create_(create), folder_(webview_data_directory(app.context())) {
    register_window_class(kWindowClassName, window_proc);
    window_.reset(CreateWindowExW(0, kWindowClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr));
    if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~Engine() { forget_environment(); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Result<void> join(EngineClient& client) {
    clients_.push_back(&client);
    if (state_ == State::kReady) {
      client.engine_ready(environment_.get());
    } else if (state_ == State::kIdle) {
      if (HRESULT hr = start(); FAILED(hr)) {
        clients_.pop_back();
        state_ = State::kIdle;
        tell(hr);
        return fail("the engine's environment failed (" + hex(hr) + ")");
      }
    }
    return {};
  }

  void leave(EngineClient& client) {
    std::erase(clients_, &client);
    // The last view takes the environment with it, while COM is still there.
    if (clients_.empty()) {
      forget_environment();
      if (state_ != State::kGivenUp) state_ = State::kIdle;
    }
  }

  // ProcessFailed with the browser process, or its exit reported as a failure: once for all.
  void lost() {
    if (state_ != State::kReady) return;
    const auto now = std::chrono::steady_clock::now();
    const bool again = last_loss_ && now - *last_loss_ < recovery::kCrashWindow;
    last_loss_ = now;
    if (again) return give_up(kLostAgainText, "the browser process was lost twice in a row");
    state_ = State::kLost;
    views_closed_ = false;
    // Not from inside the engine's callback: the views' objects go now.
    app_.post([this, life = std::weak_ptr<int>(life_)] {
      if (!life.expired()) close_views();
    });
  }

 private:
  enum class State { kIdle, kCreating, kReady, kLost, kGivenUp };

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Engine*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == WM_TIMER) {
      KillTimer(hwnd, wparam);
      if (wparam == kExitTimer && self->state_ == State::kLost) self->recreate();
      if (wparam == kRetryTimer && self->state_ == State::kCreating) self->attempt();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  HRESULT start() {
    state_ = State::kCreating;
    auto options = make_environment_options();
    std::weak_ptr<int> life = life_;
    auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this, life](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
          if (!life.expired()) created(result, environment);
          return S_OK;
        });
    return create_(nullptr, folder_ ? folder_->c_str() : nullptr, options.get(), done.get());
  }

  // An attempt after a loss: the folder's old browser process may still be letting go of it
  // (an engine without the exit event, or one slow to raise it), which the engine answers as a
  // folder in use.
  void attempt() {
    if (HRESULT hr = start(); FAILED(hr)) failed(hr);
  }

  void created(HRESULT result, ICoreWebView2Environment* environment) {
    if (state_ != State::kCreating) return;
    if (FAILED(result) || !environment) return failed(FAILED(result) ? result : E_FAIL);
    environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
    watch_exit();
    state_ = State::kReady;
    retries_ = kRetries;
    auto clients = clients_;  // a view may leave meanwhile
    for (auto* client : clients)
      if (std::find(clients_.begin(), clients_.end(), client) != clients_.end())
        client->engine_ready(environment_.get());
  }

  void failed(HRESULT hr) {
    if (last_loss_ && hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && retries_-- > 0) {
      SetTimer(window_.get(), kRetryTimer, kRetryMs, nullptr);
      return;
    }
    give_up(engine_failure_text(hr, folder_), "the engine's environment failed (" + hex(hr) + ")");
  }

  // The browser process's end, whether the program was told of a failure first or not (the
  // engine does not order the two). Its normal end (every view closed) is none of ours.
  void watch_exit() {
    auto environment5 = environment_.query<ICoreWebView2Environment5>();
    if (!environment5) return;  // older engines: the timer stands in for it
    std::weak_ptr<int> life = life_;
    auto handler = make_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
        [this, life](ICoreWebView2Environment*,
                     ICoreWebView2BrowserProcessExitedEventArgs* args) -> HRESULT {
          if (life.expired()) return S_OK;
          COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind =
              COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
          if (args) args->get_BrowserProcessExitKind(&kind);
          exited(kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
          return S_OK;
        });
    EventRegistrationToken token{};
    if (FAILED(environment5->add_BrowserProcessExited(handler.get(), &token))) return;
    remove_exit_ = [environment5, token] { environment5->remove_BrowserProcessExited(token); };
  }

  void exited(bool failure) {
    if (state_ == State::kReady) {
      if (!failure) return;
      lost();
    }
    if (state_ != State::kLost) return;
    exited_ = true;
    if (views_closed_) recreate();
  }

  void close_views() {
    if (state_ != State::kLost) return;
    close_popups(app_);
    downloads_engine_lost(app_);
    auto clients = clients_;
    for (auto* client : clients) client->engine_lost();
    views_closed_ = true;
    if (exited_) return recreate();
    // Without the exit event (older engines) the engine needs only a moment to let go of the
    // folder; with it, the timer bounds the wait should the event never come.
    SetTimer(window_.get(), kExitTimer, remove_exit_ ? kExitWaitMs : kRetryMs, nullptr);
  }

  void recreate() {
    KillTimer(window_.get(), kExitTimer);
    forget_environment();
    exited_ = views_closed_ = false;
    attempt();
  }

  void forget_environment() {
    if (remove_exit_) std::exchange(remove_exit_, nullptr)();
    environment_.reset();
  }

  // What cannot be mended here: the user hears why, and the program ends.
  // Not from inside the engine's callback: the message box runs a loop of its own.
  void give_up(const std::wstring& text, const std::string& detail) {
    state_ = State::kGivenUp;
    app_.post([this, life = std::weak_ptr<int>(life_), text, detail] {
      if (life.expired()) return;
      tell_text(text);
      app_.request_exit(
          report_setup_failure(Error{"the browser engine is unavailable: " + detail}));
    });
  }

  void tell(HRESULT hr) { tell_text(engine_failure_text(hr, folder_)); }

  void tell_text(const std::wstring& text) {
    HWND owner = clients_.empty() ? nullptr : clients_.front()->engine_owner();
    MessageBoxW(owner, text.c_str(), L"栖禾小筑", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }

  App& app_;
  CreateEnvironmentFn create_;
  std::optional<std::wstring> folder_;
  qv::win::OwnedWindow window_;
  std::vector<EngineClient*> clients_;
  ComPtr<ICoreWebView2Environment> environment_;
  std::function<void()> remove_exit_;
  State state_ = State::kIdle;
  bool exited_ = false;        // the lost browser process has ended
  bool views_closed_ = false;  // the views have let go of the lost one
  int retries_ = kRetries;
  std::optional<std::chrono::steady_clock::time_point> last_loss_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace

Result<void> join_engine(App& app, CreateEnvironmentFn create, EngineClient& client) {
  if (!app.state<Engine>()) app.manage(std::make_shared<Engine>(app, create));
  return app.state<Engine>()->join(client);
}

void leave_engine(App& app, EngineClient& client) {
  if (auto* engine = app.state<Engine>()) engine->leave(client);
}

void engine_browser_gone(App& app) {
  if (auto* engine = app.state<Engine>()) engine->lost();
}

}  // namespace qv::shell::win
