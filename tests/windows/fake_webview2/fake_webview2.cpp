// A fake WebView2 engine for the Windows program's tests: a WebView2Loader.dll with the loader's
// two functions, serving the SDK's real interfaces. It records what the program asks of the
// engine and raises engine events when a test tells it to; see protocol.h for both channels.
//
// Like the real engine, it calls back only on the thread that created the environment (the
// program's UI thread) and only from that thread's message loop, never from inside the call
// that started the work.
#include <windows.h>
// The system headers below need windows.h before them.
#include <objidl.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "fake_webview2/protocol.h"
#include "shell/win/webview2.h"
#include "wv2_fake_stubs.h"

using json = nlohmann::json;

namespace qv_fake {
namespace {

std::string narrow(const wchar_t* text) {
  if (!text || !*text) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

// A string handed to the caller, who frees it with CoTaskMemFree.
HRESULT give(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// ---- The log ------------------------------------------------------------------------------

double ms_since_process_start() {
  FILETIME created, exited, kernel, user, now;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  GetSystemTimePreciseAsFileTime(&now);
  auto ticks = [](const FILETIME& t) {
    return (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(now) - ticks(created)) / 10000.0;
}

int g_document = 0;  // the top-level document current now, from 1; 0 before the first commit

void log(const char* event, json fields = json::object()) {
  fields["event"] = event;
  fields["ms"] = ms_since_process_start();
  static FILE* file = [] {
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetEnvironmentVariableW(kLogVariable, path, MAX_PATH * 2);
    return n > 0 && n < MAX_PATH * 2 ? _wfopen(path, L"ab") : nullptr;
  }();
  if (!file) return;
  // Pages are not obliged to send valid UTF-8; the log still gets a line.
  std::string line = fields.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  fwrite(line.data(), 1, line.size(), file);
  fflush(file);
}

json with_document(json fields = json::object()) {
  fields["document"] = g_document;
  return fields;
}

}  // namespace

void not_implemented(const char* method) { log("not_implemented", {{"method", method}}); }

void setting_changed(const char* name, BOOL value) {
  log("setting", {{"name", name}, {"value", value != FALSE}});
}

namespace {

// ---- COM plumbing ---------------------------------------------------------------------------

// A counted reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(T* p) : p_(p) {  // NOLINT: takes a reference of its own
    if (p_) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Reference counting and QueryInterface over a generated base of every method.
template <class Base>
class Com : public Base {
 public:
  virtual ~Com() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = riid == IID_IUnknown ? static_cast<IUnknown*>(this) : this->interface_for(riid);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

 private:
  ULONG refs_ = 0;
};

// Makes an object and hands out the first reference.
template <class T, class... A>
Ref<T> make(A&&... args) {
  return Ref<T>(new T(std::forward<A>(args)...));
}

// Hands a reference to the caller, who releases it.
template <class I, class T>
HRESULT hand_out(const Ref<T>& object, I** out) {
  if (!out) return E_POINTER;
  *out = object.get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

// ---- The UI thread's queue and the test's command window ------------------------------------

constexpr UINT kRunTask = WM_APP + 1;
HWND g_window = nullptr;
std::deque<std::function<void()>> g_tasks;

// Runs the task later from the UI thread's message loop.
void post(std::function<void()> task) {
  g_tasks.push_back(std::move(task));
  PostMessageW(g_window, kRunTask, 0, 0);
}

void run_command(const json& command);

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == kRunTask) {
    if (g_tasks.empty()) return 0;
    auto task = std::move(g_tasks.front());
    g_tasks.pop_front();
    task();
    return 0;
  }
  if (msg == WM_COPYDATA) {
    auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (!data || data->dwData != kCommandTag) return FALSE;
    json command =
        json::parse(static_cast<const char*>(data->lpData),
                    static_cast<const char*>(data->lpData) + data->cbData, nullptr, false);
    if (!command.is_object()) {
      log("bad_command");
      return FALSE;
    }
    // The sender waits in SendMessage: the events run afterwards, from the loop.
    post([command] { run_command(command); });
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void ensure_window() {
  if (g_window) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kCommandWindowClass;
  RegisterClassExW(&wc);
  g_window = CreateWindowExW(0, kCommandWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
  log("command_window", {{"thread", GetCurrentThreadId()}});
}

// ---- Events ---------------------------------------------------------------------------------

int64_t g_next_token = 1;

template <class Handler>
class EventList {
 public:
  HRESULT add(const char* name, Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    token->value = g_next_token++;
    handlers_.emplace_back(token->value, Ref<Handler>(handler));
    log("handler_added", {{"name", name}});
    return S_OK;
  }
  HRESULT remove(const char* name, EventRegistrationToken token) {
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
      if (it->first != token.value) continue;
      handlers_.erase(it);
      log("handler_removed", {{"name", name}});
      return S_OK;
    }
    return S_OK;  // as the engine: an unknown token is no error
  }
  template <class Sender, class Args>
  void raise(Sender* sender, Args* args) {
    auto copy = handlers_;  // a handler may remove itself
    for (auto& [token, handler] : copy) handler->Invoke(sender, args);
  }

 private:
  std::vector<std::pair<int64_t, Ref<Handler>>> handlers_;
};

#define QV_FAKE_EVENT(Name, Handler)                                                               \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    return Name##_.add(#Name, handler, token);                                                     \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
    return Name##_.remove(#Name, token);                                                           \
  }                                                                                                \
  EventList<Handler> Name##_;

class Deferral : public Com<ICoreWebView2DeferralBase> {
 public:
  explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    if (!done_) return E_UNEXPECTED;
    auto done = std::move(done_);
    done_ = nullptr;
    done();
    return S_OK;
  }

 private:
  std::function<void()> done_;
};

class ContentLoadingArgs : public Com<ICoreWebView2ContentLoadingEventArgsBase> {
 public:
  ContentLoadingArgs(bool error_page, UINT64 id) : error_page_(error_page), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override {
    *out = error_page_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    *out = id_;
    return S_OK;
  }

 private:
  bool error_page_;
  UINT64 id_;
};

class NavigationStartingArgs : public Com<ICoreWebView2NavigationStartingEventArgsBase> {
 public:
  NavigationStartingArgs(std::wstring uri, bool user, UINT64 id)
      : uri_(std::move(uri)), user_(user), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override {
    *out = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    *out = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    *out = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  bool user_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

class NavigationCompletedArgs : public Com<ICoreWebView2NavigationCompletedEventArgsBase> {
 public:
  NavigationCompletedArgs(bool success, int error, UINT64 id)
      : success_(success), error_(error), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    *out = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    *out = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(error_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    *out = id_;
    return S_OK;
  }

 private:
  bool success_;
  int error_;
  UINT64 id_;
};

class WebMessageArgs : public Com<ICoreWebView2WebMessageReceivedEventArgsBase> {
 public:
  WebMessageArgs(std::wstring source, std::string json_text)
      : source_(std::move(source)), json_(std::move(json_text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(source_, out); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    return give(wide(json_), out);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    json value = json::parse(json_, nullptr, false);
    if (!value.is_string()) return E_INVALIDARG;  // as the engine does for a non-string message
    return give(wide(value.get<std::string>()), out);
  }

 private:
  std::wstring source_;
  std::string json_;
};

// ---- New windows (begin) --------------------------------------------------------------------
// new_window {"uri", "user", "width", "height", "left", "top", "name", "frame", "download"}: the
// features report a size or position only when given; "frame" is the address of the frame that
// asked; "download" (a download command's fields) makes the new window's address a file.

class WindowFeatures : public Com<ICoreWebView2WindowFeaturesBase> {
 public:
  explicit WindowFeatures(const json& command) : command_(command) {}
  HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* out) override {
    *out = command_.contains("left") || command_.contains("top");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* out) override {
    *out = command_.contains("width") || command_.contains("height");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Left(UINT32* out) override { return number("left", out); }
  HRESULT STDMETHODCALLTYPE get_Top(UINT32* out) override { return number("top", out); }
  HRESULT STDMETHODCALLTYPE get_Height(UINT32* out) override { return number("height", out); }
  HRESULT STDMETHODCALLTYPE get_Width(UINT32* out) override { return number("width", out); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayMenuBar(BOOL* out) override { return no(out); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayStatus(BOOL* out) override { return no(out); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayToolbar(BOOL* out) override { return no(out); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayScrollBars(BOOL* out) override { return no(out); }

 private:
  static HRESULT no(BOOL* out) {
    *out = FALSE;
    return S_OK;
  }
  HRESULT number(const char* name, UINT32* out) const {
    *out = command_.value(name, 0u);
    return S_OK;
  }
  json command_;
};

class FrameInfo : public Com<ICoreWebView2FrameInfoBase> {
 public:
  explicit FrameInfo(std::wstring source) : source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return give(L"", out); }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(source_, out); }

 private:
  std::wstring source_;
};

// Defined with the view: whether the window is a view of the opener's environment that has not
// navigated yet (what the engine demands of a new window), and the engine's filling it in.
json new_window_check(ICoreWebView2* opener, ICoreWebView2* window);
void fill_new_window(ICoreWebView2* window, const std::wstring& uri, const json& command);

class NewWindowArgs : public Com<ICoreWebView2NewWindowRequestedEventArgs3Base> {
 public:
  NewWindowArgs(ICoreWebView2* opener, std::wstring uri, bool user, json command)
      : opener_(opener), uri_(std::move(uri)), user_(user), command_(std::move(command)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri_, out); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    new_window_ = window;
    check_ = new_window_check(opener_.get(), window);
    log("new_window_put", with_document({{"uri", narrow(uri_.c_str())}, {"check", check_}}));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override {
    *out = new_window_.get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    *out = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    if (deferral_) return E_UNEXPECTED;
    deferral_ = make<Deferral>([this, self = Ref<NewWindowArgs>(this)] { decided(); });
    *out = deferral_.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** out) override {
    return hand_out(make<WindowFeatures>(command_), out);
  }
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override {
    return give(wide(command_.value("name", "")), out);
  }
  HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** out) override {
    if (!command_.contains("frame")) {
      *out = nullptr;
      return S_OK;
    }
    return hand_out(make<FrameInfo>(wide(command_.value("frame", ""))), out);
  }
  // After the handlers ran: the decision now, or when the deferral completes.
  void handlers_done() {
    if (!deferral_) decided();
  }

 private:
  void decided() {
    // Neither handled nor given a window: the engine would open a popup of its own.
    log("new_window_decision", with_document({{"id", command_.value("id", json())},
                                              {"uri", narrow(uri_.c_str())},
                                              {"handled", handled_ != FALSE},
                                              {"new_window", static_cast<bool>(new_window_)},
                                              {"new_window_check", check_},
                                              {"deferred", static_cast<bool>(deferral_)},
                                              {"engine_popup", !handled_ && !new_window_}}));
    // The engine fills the window in: it navigates, and its opener is the requesting page.
    if (new_window_ && check_.value("accepted", false))
      fill_new_window(new_window_.get(), uri_, command_);
  }

  Ref<ICoreWebView2> opener_;
  std::wstring uri_;
  bool user_;
  json command_;
  BOOL handled_ = FALSE;
  Ref<ICoreWebView2> new_window_;
  json check_;
  Ref<Deferral> deferral_;
};

// ---- New windows (end) ----------------------------------------------------------------------

// ---- Downloads (begin) ------------------------------------------------------------------------
// download {"url", "name", "content", "interrupt": bool, "view"}: DownloadStarting with the
// engine's own choice of path (the name in a folder of the fake's); unless cancelled, the
// content is written to the path the program set, in two halves with BytesReceivedChanged, then
// StateChanged: completed, or interrupted (NETWORK_FAILED) after the first half, the partial file
// left where it was, as a network failure leaves it. Logs "download_decision" {"url", "path",
// "handled", "cancelled", "deferred"} and "download_state" {"url", "state", "path"}.

class DownloadOperation : public Com<ICoreWebView2DownloadOperationBase> {
 public:
  DownloadOperation(std::wstring uri, std::string content)
      : uri_(std::move(uri)), content_(std::move(content)) {}
  QV_FAKE_EVENT(BytesReceivedChanged, ICoreWebView2BytesReceivedChangedEventHandler)
  QV_FAKE_EVENT(EstimatedEndTimeChanged, ICoreWebView2EstimatedEndTimeChangedEventHandler)
  QV_FAKE_EVENT(StateChanged, ICoreWebView2StateChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* out) override { return give(L"", out); }
  HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* out) override {
    return give(L"application/octet-stream", out);
  }
  HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* out) override {
    *out = static_cast<INT64>(content_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* out) override {
    *out = received_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* out) override { return give(path_, out); }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* out) override {
    *out = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* out) override {
    *out = reason_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override {
    log("download_cancel_called", {{"url", narrow(uri_.c_str())}});
    cancelled_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* out) override {
    *out = FALSE;
    return S_OK;
  }

  // The transfer into `path`, step by step from the loop.
  void run(std::wstring path, bool interrupt) {
    path_ = std::move(path);
    // The engine refuses to write over an existing file: that would be our fault.
    FILE* file = _wfopen(path_.c_str(), L"wx");
    if (!file) {
      log("download_state", {{"url", narrow(uri_.c_str())},
                             {"state", "cannot_create"},
                             {"path", narrow(path_.c_str())}});
      finish(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED);
      return;
    }
    const size_t half = content_.size() / 2;
    fwrite(content_.data(), 1, half, file);
    fclose(file);
    received_ = static_cast<INT64>(half);
    BytesReceivedChanged_.raise(static_cast<ICoreWebView2DownloadOperation*>(this),
                                static_cast<IUnknown*>(nullptr));
    post([this, self = Ref<DownloadOperation>(this), half, interrupt] {
      if (cancelled_) return finish(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
      if (interrupt) return finish(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED);
      if (FILE* rest = _wfopen(path_.c_str(), L"ab")) {
        fwrite(content_.data() + half, 1, content_.size() - half, rest);
        fclose(rest);
      }
      received_ = static_cast<INT64>(content_.size());
      BytesReceivedChanged_.raise(static_cast<ICoreWebView2DownloadOperation*>(this),
                                  static_cast<IUnknown*>(nullptr));
      finish(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
    });
  }

 private:
  void finish(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    reason_ = reason;
    state_ = reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE
                 ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED
                 : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    log("download_state",
        {{"url", narrow(uri_.c_str())},
         {"state", state_ == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED ? "completed" : "interrupted"},
         {"reason", int(reason)},
         {"path", narrow(path_.c_str())}});
    StateChanged_.raise(static_cast<ICoreWebView2DownloadOperation*>(this),
                        static_cast<IUnknown*>(nullptr));
  }

  std::wstring uri_;
  std::string content_;
  std::wstring path_;
  INT64 received_ = 0;
  bool cancelled_ = false;
  COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason_ = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
};

class DownloadStartingArgs : public Com<ICoreWebView2DownloadStartingEventArgsBase> {
 public:
  DownloadStartingArgs(Ref<DownloadOperation> operation, std::wstring path, json command)
      : operation_(std::move(operation)), path_(std::move(path)), command_(std::move(command)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
    return hand_out(operation_, out);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    *out = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* out) override { return give(path_, out); }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    if (!path) return E_INVALIDARG;
    path_ = path;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    *out = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    if (deferral_) return E_UNEXPECTED;
    deferral_ = make<Deferral>([this, self = Ref<DownloadStartingArgs>(this)] { decided(); });
    return hand_out(deferral_, out);
  }
  void handlers_done() {
    if (!deferral_) decided();
  }

 private:
  void decided() {
    log("download_decision", with_document({{"id", command_.value("id", json())},
                                            {"url", command_.value("url", "")},
                                            {"path", narrow(path_.c_str())},
                                            {"handled", handled_ != FALSE},
                                            {"cancelled", cancel_ != FALSE},
                                            {"deferred", static_cast<bool>(deferral_)}}));
    if (cancel_) return;
    post([op = operation_, path = path_, interrupt = command_.value("interrupt", false)] {
      op->run(path, interrupt);
    });
  }

  Ref<DownloadOperation> operation_;
  std::wstring path_;
  json command_;
  BOOL cancel_ = FALSE;
  BOOL handled_ = FALSE;
  Ref<Deferral> deferral_;
};

// ---- Downloads (end) --------------------------------------------------------------------------

// ---- External schemes (begin) -----------------------------------------------------------------
// external_uri {"uri", "user", "view"}: LaunchingExternalUriScheme, then "external_uri_decision"
// {"uri", "cancelled"} (not cancelled: the engine would ask the user and start the program).

class LaunchingExternalArgs : public Com<ICoreWebView2LaunchingExternalUriSchemeEventArgsBase> {
 public:
  LaunchingExternalArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_InitiatingOrigin(LPWSTR* out) override { return give(L"", out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    *out = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::wstring uri_;
  bool user_;
  BOOL cancel_ = FALSE;
};

// ---- External schemes (end) -------------------------------------------------------------------

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// "Name: value" lines as CreateWebResourceResponse takes them.
HeaderList parse_headers(const wchar_t* text) {
  HeaderList out;
  std::wstring all = text ? text : L"";
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(L'\n', start);
    if (end == std::wstring::npos) end = all.size();
    std::wstring line = all.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    size_t colon = line.find(L':');
    if (colon != std::wstring::npos) {
      size_t value = line.find_first_not_of(L' ', colon + 1);
      out.emplace_back(line.substr(0, colon),
                       value == std::wstring::npos ? L"" : line.substr(value));
    }
    start = end + 1;
  }
  return out;
}

class ResponseHeaders : public Com<ICoreWebView2HttpResponseHeadersBase> {
 public:
  explicit ResponseHeaders(HeaderList headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    headers_.emplace_back(name ? name : L"", value ? value : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* out) override {
    *out = find(name) != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* out) override {
    const std::wstring* value = find(name);
    if (!value) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return give(*value, out);
  }
  json to_json() const {
    json out = json::array();
    for (const auto& [name, value] : headers_)
      out.push_back({narrow(name.c_str()), narrow(value.c_str())});
    return out;
  }

 private:
  const std::wstring* find(LPCWSTR name) const {
    for (const auto& [n, v] : headers_)
      if (name && _wcsicmp(n.c_str(), name) == 0) return &v;
    return nullptr;
  }
  HeaderList headers_;
};

class Response : public Com<ICoreWebView2WebResourceResponseBase> {
 public:
  Response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers)
      : content_(content),
        status_(status),
        reason_(reason ? reason : L""),
        headers_(make<ResponseHeaders>(parse_headers(headers))) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    *out = content_.get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = content;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** out) override {
    *out = headers_.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    *out = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override { return give(reason_, out); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = reason ? reason : L"";
    return S_OK;
  }

  // What the page would receive, read the way the engine reads it: from the stream's current
  // position to its end.
  json to_json() const {
    std::string body;
    if (content_) {
      char buffer[4096];
      ULONG got = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof(buffer), &got)) && got > 0)
        body.append(buffer, got);
    }
    return {{"status", status_},
            {"reason", narrow(reason_.c_str())},
            {"headers", headers_->to_json()},
            {"content", body},
            {"content_length", body.size()}};
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::wstring reason_;
  Ref<ResponseHeaders> headers_;
};

// The request's headers as the test gives them: the engine names the requesting document in
// Referer (unless the page's referrer policy drops it) and, for cross-origin fetches, in Origin.
class RequestHeaders : public Com<ICoreWebView2HttpRequestHeadersBase> {
 public:
  explicit RequestHeaders(HeaderList headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* out) override {
    const std::wstring* value = find(name);
    if (!value) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return give(*value, out);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* out) override {
    *out = find(name) != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    RemoveHeader(name);
    headers_.emplace_back(name ? name : L"", value ? value : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    std::erase_if(headers_,
                  [&](const auto& h) { return name && _wcsicmp(h.first.c_str(), name) == 0; });
    return S_OK;
  }

 private:
  const std::wstring* find(LPCWSTR name) const {
    for (const auto& [n, v] : headers_)
      if (name && _wcsicmp(n.c_str(), name) == 0) return &v;
    return nullptr;
  }
  HeaderList headers_;
};

class Request : public Com<ICoreWebView2WebResourceRequestBase> {
 public:
  Request(std::wstring uri, std::wstring method, HeaderList headers)
      : uri_(std::move(uri)),
        method_(std::move(method)),
        headers_(make<RequestHeaders>(std::move(headers))) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return give(method_, out); }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** out) override {
    return hand_out(headers_, out);
  }

 private:
  std::wstring uri_, method_;
  Ref<RequestHeaders> headers_;
};

class ResourceArgs : public Com<ICoreWebView2WebResourceRequestedEventArgsBase> {
 public:
  ResourceArgs(std::wstring uri, std::wstring method, HeaderList headers, int context, json id)
      : request_(make<Request>(uri, std::move(method), std::move(headers))),
        uri_(std::move(uri)),
        context_(context),
        id_(std::move(id)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    *out = request_.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    *out = response_.get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    if (deferral_) return E_UNEXPECTED;
    deferral_ = make<Deferral>([this, self = Ref<ResourceArgs>(this)] { answered(); });
    *out = deferral_.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    *out = static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(context_);
    return S_OK;
  }
  void handlers_done() {
    if (!deferral_) answered();
  }

 private:
  void answered() {
    json fields = {{"id", id_},
                   {"url", narrow(uri_.c_str())},
                   {"responded", false},
                   {"deferred", static_cast<bool>(deferral_)}};
    if (response_) {
      // Our own response objects are the only ones the program can have.
      fields.update(static_cast<Response*>(response_.get())->to_json());
      fields["responded"] = true;
    }
    log("resource_response", with_document(fields));
  }

  Ref<Request> request_;
  std::wstring uri_;
  int context_;
  json id_;
  Ref<ICoreWebView2WebResourceResponse> response_;
  Ref<Deferral> deferral_;
};

// ---- Recovery: lost processes and accelerator keys (begin) ----------------------------------

class ProcessFailedArgs : public Com<ICoreWebView2ProcessFailedEventArgsBase> {
 public:
  explicit ProcessFailedArgs(int kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_);
    return S_OK;
  }

 private:
  int kind_;
};

class AcceleratorKeyArgs : public Com<ICoreWebView2AcceleratorKeyPressedEventArgsBase> {
 public:
  AcceleratorKeyArgs(int kind, UINT key) : kind_(kind), key_(key) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* out) override {
    *out = static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(kind_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* out) override {
    *out = key_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* out) override {
    *out = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* out) override {
    *out = COREWEBVIEW2_PHYSICAL_KEY_STATUS{};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    *out = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  bool handled() const { return handled_ != FALSE; }

 private:
  int kind_;
  UINT key_;
  BOOL handled_ = FALSE;
};

// ---- Recovery: lost processes and accelerator keys (end) ------------------------------------

// ---- The view -------------------------------------------------------------------------------

class Settings : public Com<ICoreWebView2Settings9Base> {};

bool wildcard_match(const wchar_t* pattern, const wchar_t* text) {
  if (*pattern == L'\0') return *text == L'\0';
  if (*pattern == L'*')
    return wildcard_match(pattern + 1, text) || (*text && wildcard_match(pattern, text + 1));
  return *text && towlower(*pattern) == towlower(*text) && wildcard_match(pattern + 1, text + 1);
}

class WebView;
WebView* g_view = nullptr;  // the test's events go to the first view there is
// Every view by its number, counted from 0 in the order of creation (popup windows' views come
// after `main`'s); commands name one with "view".
std::map<int, WebView*> g_views;
int g_next_view = 0;

class WebView : public Com<ICoreWebView2_24Base> {
 public:
  explicit WebView(const void* environment = nullptr)
      : settings_(make<Settings>()), environment_(environment), number_(g_next_view++) {
    if (!g_view) g_view = this;
    g_views[number_] = this;
  }
  ~WebView() override {
    if (g_view == this) g_view = nullptr;
    g_views.erase(number_);
  }
  int number() const { return number_; }
  const void* environment() const { return environment_; }
  bool navigated() const { return navigations_ > 0; }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    *out = settings_.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(source_, out); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!uri) return E_INVALIDARG;
    std::wstring url = uri;
    log("navigate", with_document({{"url", narrow(uri)}}));
    post([this, self = Ref<WebView>(this), url] { navigate(url, true, 0, nullptr); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    log("navigate_to_string", with_document({{"html", narrow(html)}}));
    post([this, self = Ref<WebView>(this)] { navigate(L"about:blank", true, 0, nullptr); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    log("reload", with_document());
    std::wstring url = source_;
    post([this, self = Ref<WebView>(this), url] { navigate(url, true, 0, nullptr); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    log("stop", with_document());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (!script) return E_INVALIDARG;
    log("execute_script", with_document({{"script", narrow(script)}}));
    Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
    if (done) post([done] { done->Invoke(S_OK, L"null"); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!script) return E_INVALIDARG;
    std::wstring id = L"script-" + std::to_wstring(++scripts_);
    log("script_added",
        with_document({{"script", narrow(script)}, {"script_id", narrow(id.c_str())}}));
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
    if (done) post([done, id] { done->Invoke(S_OK, id.c_str()); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    log("script_removed", {{"script_id", narrow(id)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    if (!message) return E_INVALIDARG;
    log("post_message", with_document({{"json", narrow(message)}}));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    if (!message) return E_INVALIDARG;
    log("post_message_string", with_document({{"text", narrow(message)}}));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (!uri) return E_INVALIDARG;
    filters_.emplace_back(uri, context);
    log("filter_added", {{"uri", narrow(uri)}, {"context", int(context)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
      if (uri && it->first == uri && it->second == context) {
        filters_.erase(it);
        log("filter_removed", {{"uri", narrow(uri)}, {"context", int(context)}});
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE
  put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) override {
    memory_level_ = level;
    log("memory_target",
        {{"level", level == COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW ? "low" : "normal"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL* out) override {
    *out = memory_level_;
    return S_OK;
  }

  QV_FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  QV_FAKE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  QV_FAKE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  QV_FAKE_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  QV_FAKE_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  QV_FAKE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  QV_FAKE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  QV_FAKE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  // Raised on the test's command (process_failed).
  QV_FAKE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  // Taken but never raised: the fake has no titles or history (PermissionRequested: see the
  // block of permission requests).
  QV_FAKE_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  QV_FAKE_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  QV_FAKE_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  QV_FAKE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  QV_FAKE_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
  // Notifications (begin): raised on the test's command (notify).
  QV_FAKE_EVENT(NotificationReceived, ICoreWebView2NotificationReceivedEventHandler)
  // Notifications (end).

  // New windows, downloads and external schemes (their commands: new_window, title,
  // window_close, download, external_uri).
  QV_FAKE_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
  QV_FAKE_EVENT(LaunchingExternalUriScheme, ICoreWebView2LaunchingExternalUriSchemeEventHandler)
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* out) override { return give(title_, out); }
  void set_title(const std::wstring& title) {
    title_ = title;
    DocumentTitleChanged_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
  }
  void start_download(const json& command) {
    std::wstring url = wide(command.value("url", ""));
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    auto operation = make<DownloadOperation>(url, command.value("content", ""));
    auto args = make<DownloadStartingArgs>(
        operation, std::wstring(temp) + wide(command.value("name", "download")), command);
    DownloadStarting_.raise(static_cast<ICoreWebView2*>(this), args.get());
    args->handlers_done();
  }
  void launch_external(const json& command) {
    auto args =
        make<LaunchingExternalArgs>(wide(command.value("uri", "")), command.value("user", false));
    LaunchingExternalUriScheme_.raise(static_cast<ICoreWebView2*>(this), args.get());
    log("external_uri_decision", with_document({{"id", command.value("id", json())},
                                                {"uri", command.value("uri", "")},
                                                {"cancelled", args->cancelled()}}));
  }

  // A top-level navigation as the engine runs it: starting while the old document is current,
  // then the commit of the new document, then the end of the load, each from the loop.
  void navigate(const std::wstring& url, bool user, int error, const json& id) {
    const UINT64 navigation = ++navigations_;
    auto starting = make<NavigationStartingArgs>(url, user, navigation);
    NavigationStarting_.raise(static_cast<ICoreWebView2*>(this), starting.get());
    log("navigation_starting", with_document({{"id", id},
                                              {"url", narrow(url.c_str())},
                                              {"user", user},
                                              {"cancelled", starting->cancelled()}}));
    if (starting->cancelled()) {
      post([this, self = Ref<WebView>(this), url, navigation, id] {
        completed(url, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, navigation, id);
      });
      return;
    }
    post([this, self = Ref<WebView>(this), url, error, navigation, id] {
      source_ = url;
      ++g_document;
      auto loading = make<ContentLoadingArgs>(error != 0, navigation);
      log("content_loading", with_document({{"id", id}, {"url", narrow(url.c_str())}}));
      ContentLoading_.raise(static_cast<ICoreWebView2*>(this), loading.get());
      post([this, self, url, error, navigation, id] {
        completed(url, error == 0, error, navigation, id);
      });
    });
  }

  // A frame of the current document goes somewhere else: the top-level document stays.
  void navigate_frame(const std::wstring& url, const json& id) {
    const UINT64 navigation = ++navigations_;
    auto starting = make<NavigationStartingArgs>(url, false, navigation);
    FrameNavigationStarting_.raise(static_cast<ICoreWebView2*>(this), starting.get());
    post([this, self = Ref<WebView>(this), url, navigation, id, cancelled = starting->cancelled()] {
      auto args = make<NavigationCompletedArgs>(
          !cancelled, cancelled ? COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED : 0, navigation);
      FrameNavigationCompleted_.raise(static_cast<ICoreWebView2*>(this), args.get());
      log("frame_navigated",
          with_document({{"id", id}, {"url", narrow(url.c_str())}, {"cancelled", cancelled}}));
    });
  }

  void request_resource(const std::wstring& url, const std::wstring& method, HeaderList headers,
                        int context, const json& id) {
    bool filtered = false;
    for (const auto& [pattern, filter_context] : filters_)
      if ((filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context) &&
          wildcard_match(pattern.c_str(), url.c_str()))
        filtered = true;
    if (!filtered) {
      log("resource_unfiltered", with_document({{"id", id}, {"url", narrow(url.c_str())}}));
      return;
    }
    auto args = make<ResourceArgs>(url, method, std::move(headers), context, id);
    WebResourceRequested_.raise(static_cast<ICoreWebView2*>(this), args.get());
    args->handlers_done();
  }

  void receive_message(const std::wstring& source, const std::string& message, bool frame,
                       const json& id) {
    log("message_delivered", with_document({{"id", id},
                                            {"source", narrow(source.c_str())},
                                            {"frame", frame},
                                            {"top_level_event", !frame}}));
    if (frame) return;
    auto args = make<WebMessageArgs>(source, message);
    WebMessageReceived_.raise(static_cast<ICoreWebView2*>(this), args.get());
  }

  void request_new_window(const std::wstring& uri, bool user, const json& command) {
    auto args = make<NewWindowArgs>(static_cast<ICoreWebView2*>(this), uri, user, command);
    NewWindowRequested_.raise(static_cast<ICoreWebView2*>(this), args.get());
    args->handlers_done();
  }

 private:
  void completed(const std::wstring& url, bool success, int error, UINT64 navigation,
                 const json& id) {
    auto args = make<NavigationCompletedArgs>(success, error, navigation);
    log("navigation_completed",
        with_document(
            {{"id", id}, {"url", narrow(url.c_str())}, {"success", success}, {"error", error}}));
    NavigationCompleted_.raise(static_cast<ICoreWebView2*>(this), args.get());
  }

  Ref<Settings> settings_;
  const void* environment_;
  int number_;
  std::wstring title_;
  std::wstring source_ = L"about:blank";
  UINT64 navigations_ = 0;
  int scripts_ = 0;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL memory_level_ =
      COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;
};

class Controller;
Controller* g_controller = nullptr;  // the controller of the one view (recovery's key events)

class Controller : public Com<ICoreWebView2ControllerBase> {
 public:
  Controller(HWND parent, const void* environment)
      : parent_(parent), view_(make<WebView>(environment)) {
    if (!g_controller) g_controller = this;  // a popup's controller is never the one
  }
  ~Controller() override {
    if (g_controller == this) g_controller = nullptr;
  }

  int view_number() const { return view_->number(); }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (closed_) return E_UNEXPECTED;
    *out = view_.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    log("bounds", {{"left", bounds.left},
                   {"top", bounds.top},
                   {"right", bounds.right},
                   {"bottom", bounds.bottom}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    *out = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    visible_ = visible;
    log("visible", {{"value", visible != FALSE}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override {
    *out = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override {
    *out = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    log("parent_moved");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    log("move_focus", {{"reason", int(reason)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed_ = true;
    log("controller_closed");
    return S_OK;
  }

  QV_FAKE_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)
  QV_FAKE_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
  QV_FAKE_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler)
  QV_FAKE_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler)
  QV_FAKE_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler)

 private:
  HWND parent_;
  Ref<WebView> view_;
  RECT bounds_{};
  BOOL visible_ = TRUE;
  bool closed_ = false;
};

class Environment : public Com<ICoreWebView2EnvironmentBase> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_POINTER;
    log("controller_requested", {{"parent", reinterpret_cast<uintptr_t>(parent)}});
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    post([done, parent, self = Ref<Environment>(this)] {
      auto controller = make<Controller>(parent, self.get());
      log("controller_created",
          {{"parent", reinterpret_cast<uintptr_t>(parent)}, {"view", controller->view_number()}});
      done->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    return hand_out(make<Response>(content, status, reason, headers), out);
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    return give(L"fake", out);
  }
};

json scheme_registrations(ICoreWebView2EnvironmentOptions* options) {
  json out = json::array();
  ICoreWebView2EnvironmentOptions4* options4 = nullptr;
  if (!options || FAILED(options->QueryInterface(iid_of<ICoreWebView2EnvironmentOptions4>(),
                                                 reinterpret_cast<void**>(&options4))))
    return out;
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  if (SUCCEEDED(options4->GetCustomSchemeRegistrations(&count, &list)) && list) {
    for (UINT32 i = 0; i < count; ++i) {
      ICoreWebView2CustomSchemeRegistration* r = list[i];
      json scheme;
      LPWSTR name = nullptr;
      BOOL secure = FALSE, authority = FALSE;
      r->get_SchemeName(&name);
      r->get_TreatAsSecure(&secure);
      r->get_HasAuthorityComponent(&authority);
      scheme["name"] = narrow(name);
      scheme["treat_as_secure"] = secure != FALSE;
      scheme["has_authority"] = authority != FALSE;
      CoTaskMemFree(name);
      UINT32 origin_count = 0;
      LPWSTR* origins = nullptr;
      json allowed = json::array();
      if (SUCCEEDED(r->GetAllowedOrigins(&origin_count, &origins)) && origins) {
        for (UINT32 k = 0; k < origin_count; ++k) {
          allowed.push_back(narrow(origins[k]));
          CoTaskMemFree(origins[k]);
        }
        CoTaskMemFree(origins);
      }
      scheme["allowed_origins"] = allowed;
      out.push_back(scheme);
      r->Release();
    }
    CoTaskMemFree(list);
  }
  options4->Release();
  return out;
}

std::string option_text(
    ICoreWebView2EnvironmentOptions* options,
    HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR value = nullptr;
  if (!options || FAILED((options->*get)(&value))) return {};
  std::string out = narrow(value);
  CoTaskMemFree(value);
  return out;
}

// ---- Permission requests (site permissions) -------------------------------------------------
// permission {"uri", "kind": COREWEBVIEW2_PERMISSION_KIND, "user": bool}: the page asks for a
// permission; PermissionRequested, then "permission_decision" {"uri", "kind", "state" ("default",
// "allow", "deny"), "deferred", "completed"} once the handlers are done or their deferral
// completes.

class PermissionArgs : public Com<ICoreWebView2PermissionRequestedEventArgsBase> {
 public:
  PermissionArgs(std::wstring uri, int kind, bool user, json id)
      : uri_(std::move(uri)), kind_(kind), user_(user), id_(std::move(id)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* out) override {
    *out = static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* out) override {
    *out = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    state_ = state;
    log("permission_state_put", {{"id", id_}, {"state", state_name()}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    if (deferral_) return E_UNEXPECTED;
    deferral_ = make<Deferral>([this, self = Ref<PermissionArgs>(this)] { decided(true); });
    return hand_out(deferral_, out);
  }
  void handlers_done() {
    if (!deferral_) decided(false);
  }

 private:
  const char* state_name() const {
    return state_ == COREWEBVIEW2_PERMISSION_STATE_ALLOW  ? "allow"
           : state_ == COREWEBVIEW2_PERMISSION_STATE_DENY ? "deny"
                                                          : "default";
  }
  void decided(bool completed) {
    log("permission_decision", with_document({{"id", id_},
                                              {"uri", narrow(uri_.c_str())},
                                              {"kind", kind_},
                                              {"state", state_name()},
                                              {"deferred", static_cast<bool>(deferral_)},
                                              {"completed", completed}}));
  }

  std::wstring uri_;
  int kind_;
  bool user_;
  json id_;
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  Ref<Deferral> deferral_;
};

void request_permission(WebView& view, const json& command, const json& id) {
  auto args = make<PermissionArgs>(wide(command.value("uri", "")), command.value("kind", 0),
                                   command.value("user", false), id);
  view.PermissionRequested_.raise(static_cast<ICoreWebView2*>(&view), args.get());
  args->handlers_done();
}

// ---- End of permission requests ---------------------------------------------------------------

// ---- Notifications (web notifications) ------------------------------------------------------
// notify {"origin", "title", "body", "icon", "tag", "silent"}: the page calls new Notification();
// "notification_raise" is logged just before NotificationReceived, "notification_received"
// {"handled", "deferred", "completed"} once the handlers are done or their deferral completes.
// close_notification {"id"}: that notification's page calls close(); CloseRequested.
// The program's reports log "notification_report" {"report": shown, clicked, closed}; a click
// also "notification_onclick", the page's handler running.

class Notification : public Com<ICoreWebView2NotificationBase> {
 public:
  Notification(const json& command, json id) : id_(std::move(id)) {
    title_ = wide(command.value("title", ""));
    body_ = wide(command.value("body", ""));
    icon_ = wide(command.value("icon", ""));
    tag_ = wide(command.value("tag", ""));
    silent_ = command.value("silent", false);
  }
  HRESULT STDMETHODCALLTYPE
  add_CloseRequested(ICoreWebView2NotificationCloseRequestedEventHandler* h,
                     EventRegistrationToken* token) override {
    return CloseRequested_.add("CloseRequested", h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_CloseRequested(EventRegistrationToken token) override {
    return CloseRequested_.remove("CloseRequested", token);
  }
  HRESULT STDMETHODCALLTYPE ReportShown() override { return report("shown"); }
  HRESULT STDMETHODCALLTYPE ReportClicked() override {
    HRESULT hr = report("clicked");
    if (SUCCEEDED(hr)) log("notification_onclick", with_document({{"id", id_}}));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE ReportClosed() override { return report("closed"); }
  HRESULT STDMETHODCALLTYPE get_Title(LPWSTR* out) override { return give(title_, out); }
  HRESULT STDMETHODCALLTYPE get_Body(LPWSTR* out) override { return give(body_, out); }
  HRESULT STDMETHODCALLTYPE get_IconUri(LPWSTR* out) override { return give(icon_, out); }
  HRESULT STDMETHODCALLTYPE get_Tag(LPWSTR* out) override { return give(tag_, out); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* out) override { return give(L"", out); }
  HRESULT STDMETHODCALLTYPE get_BadgeUri(LPWSTR* out) override { return give(L"", out); }
  HRESULT STDMETHODCALLTYPE get_BodyImageUri(LPWSTR* out) override { return give(L"", out); }
  HRESULT STDMETHODCALLTYPE get_Direction(COREWEBVIEW2_TEXT_DIRECTION_KIND* out) override {
    if (!out) return E_POINTER;
    *out = COREWEBVIEW2_TEXT_DIRECTION_KIND_DEFAULT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsSilent(BOOL* out) override { return flag(silent_, out); }
  HRESULT STDMETHODCALLTYPE get_ShouldRenotify(BOOL* out) override { return flag(false, out); }
  HRESULT STDMETHODCALLTYPE get_RequiresInteraction(BOOL* out) override { return flag(false, out); }

  // The page closes it.
  void close() {
    log("notification_close_requested", with_document({{"id", id_}}));
    CloseRequested_.raise(static_cast<ICoreWebView2Notification*>(this),
                          static_cast<IUnknown*>(nullptr));
  }

 private:
  static HRESULT flag(bool value, BOOL* out) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }
  HRESULT report(const char* what) {
    log("notification_report", with_document({{"id", id_}, {"report", what}}));
    return S_OK;
  }

  json id_;
  std::wstring title_, body_, icon_, tag_;
  bool silent_ = false;
  EventList<ICoreWebView2NotificationCloseRequestedEventHandler> CloseRequested_;
};

class NotificationArgs : public Com<ICoreWebView2NotificationReceivedEventArgsBase> {
 public:
  NotificationArgs(std::wstring origin, Ref<Notification> notification, json id)
      : origin_(std::move(origin)), notification_(std::move(notification)), id_(std::move(id)) {}
  HRESULT STDMETHODCALLTYPE get_SenderOrigin(LPWSTR* out) override { return give(origin_, out); }
  HRESULT STDMETHODCALLTYPE get_Notification(ICoreWebView2Notification** out) override {
    return hand_out(notification_, out);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    if (deferral_) return E_UNEXPECTED;
    deferral_ = make<Deferral>([this, self = Ref<NotificationArgs>(this)] { decided(true); });
    return hand_out(deferral_, out);
  }
  void handlers_done() {
    if (!deferral_) decided(false);
  }

 private:
  void decided(bool completed) {
    log("notification_received", with_document({{"id", id_},
                                                {"origin", narrow(origin_.c_str())},
                                                {"handled", handled_ != FALSE},
                                                {"deferred", static_cast<bool>(deferral_)},
                                                {"completed", completed}}));
  }

  std::wstring origin_;
  Ref<Notification> notification_;
  json id_;
  BOOL handled_ = FALSE;
  Ref<Deferral> deferral_;
};

// The page's notifications, by the test's id, for close_notification.
std::map<std::string, Ref<Notification>> g_notifications;

void show_notification(WebView& view, const json& command, const json& id) {
  auto notification = make<Notification>(command, id);
  g_notifications[id.dump()] = notification;
  auto args = make<NotificationArgs>(wide(command.value("origin", "")), notification, id);
  log("notification_raise", with_document({{"id", id}}));
  view.NotificationReceived_.raise(static_cast<ICoreWebView2*>(&view), args.get());
  args->handlers_done();
}

void close_notification(const json& id) {
  auto it = g_notifications.find(id.dump());
  if (it == g_notifications.end()) {
    log("bad_command", {{"op", "close_notification"}, {"id", id}});
    return;
  }
  it->second->close();
}

// ---- End of notifications ---------------------------------------------------------------------

// ---- New windows, downloads and external schemes: the view side (begin) -----------------------

WebView* view_of(ICoreWebView2* window) {
  for (auto& [number, view] : g_views)
    if (static_cast<ICoreWebView2*>(view) == window) return view;
  return nullptr;
}

json new_window_check(ICoreWebView2* opener, ICoreWebView2* window) {
  WebView* from = view_of(opener);
  WebView* to = view_of(window);
  json out = {{"view", to ? json(to->number()) : json()},
              {"same_environment", from && to && from->environment() == to->environment()},
              {"fresh", to && !to->navigated()}};
  out["accepted"] = out["same_environment"] == true && out["fresh"] == true;
  return out;
}

// With "download" in the request, the address turns out to be a file: the new window's first
// navigation becomes that download instead of a document. With "error" (a web error status) that
// first navigation fails.
void fill_new_window(ICoreWebView2* window, const std::wstring& uri, const json& command) {
  if (WebView* view = view_of(window)) {
    Ref<WebView> held(view);
    if (command.contains("download"))
      post([held, download = command["download"]] { held->start_download(download); });
    else
      post([held, uri, error = command.value("error", 0)] {
        held->navigate(uri, false, error, json());
      });
  }
}

// The view a command names ("view", a number from controller_created), else the first.
WebView* commanded_view(const json& command) {
  if (!command.contains("view")) return g_view;
  auto it = g_views.find(command.value("view", -1));
  return it == g_views.end() ? nullptr : it->second;
}

bool run_window_command(const std::string& op, const json& command) {
  if (op != "title" && op != "window_close" && op != "download" && op != "external_uri")
    return false;
  WebView* view = commanded_view(command);
  if (!view) {
    log("command_without_view", {{"op", op}, {"id", command.value("id", json())}});
    return true;
  }
  if (op == "title") {
    view->set_title(wide(command.value("title", "")));
  } else if (op == "window_close") {
    view->WindowCloseRequested_.raise(static_cast<ICoreWebView2*>(view),
                                      static_cast<IUnknown*>(nullptr));
    log("window_close_raised", {{"view", view->number()}});
  } else if (op == "download") {
    view->start_download(command);
  } else if (op == "external_uri") {
    view->launch_external(command);
  }
  return true;
}

// ---- New windows, downloads and external schemes: the view side (end) -------------------------

void run_command(const json& command) {
  const std::string op = command.value("op", "");
  const json id = command.contains("id") ? command["id"] : json();
  if (!g_view) {
    log("command_without_view", {{"op", op}, {"id", id}});
    return;
  }
  if (op == "navigate") {
    g_view->navigate(wide(command.value("url", "")), command.value("user", false),
                     command.value("error", 0), id);
  } else if (op == "frame_navigate") {
    g_view->navigate_frame(wide(command.value("url", "")), id);
  } else if (op == "resource") {
    HeaderList headers;
    if (auto given = command.find("headers"); given != command.end() && given->is_object())
      for (auto& [name, value] : given->items())
        headers.emplace_back(wide(name), wide(value.is_string() ? value.get<std::string>() : ""));
    g_view->request_resource(
        wide(command.value("url", "")), wide(command.value("method", "GET")), std::move(headers),
        command.value("context", int(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT)), id);
  } else if (op == "message") {
    g_view->receive_message(wide(command.value("source", "")), command.value("json", "null"),
                            command.value("frame", false), id);
  } else if (op == "permission") {  // permission requests
    request_permission(*g_view, command, id);
  } else if (op == "notify") {  // notifications
    show_notification(*g_view, command, id);
  } else if (op == "close_notification") {  // notifications
    close_notification(id);
  } else if (op == "new_window") {
    g_view->request_new_window(wide(command.value("uri", "")), command.value("user", false),
                               command);
    // ---- Recovery commands (begin) ----
  } else if (op == "process_failed") {
    auto args = make<ProcessFailedArgs>(command.value("kind", 1));
    log("process_failed", with_document({{"id", id}, {"kind", command.value("kind", 1)}}));
    g_view->ProcessFailed_.raise(static_cast<ICoreWebView2*>(g_view), args.get());
  } else if (op == "accelerator" && g_controller) {
    auto args = make<AcceleratorKeyArgs>(command.value("kind", 0), command.value("key", 0u));
    g_controller->AcceleratorKeyPressed_.raise(static_cast<ICoreWebView2Controller*>(g_controller),
                                               args.get());
    log("accelerator_key",
        with_document(
            {{"id", id}, {"key", command.value("key", 0u)}, {"handled", args->handled()}}));
    // ---- Recovery commands (end) ----
  } else if (run_window_command(op, command)) {  // new windows, downloads, external schemes
  } else {
    log("bad_command", {{"op", op}});
  }
}

}  // namespace
}  // namespace qv_fake

using namespace qv_fake;

// The loader's two functions, as WebView2.h declares them (exported by name through the .def).
STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  ensure_window();
  if (!environmentCreatedHandler) return E_POINTER;
  json fields = {
      {"browser_folder", browserExecutableFolder ? json(narrow(browserExecutableFolder)) : json()},
      {"user_data_folder", userDataFolder ? json(narrow(userDataFolder)) : json()},
      {"options", environmentOptions != nullptr},
      {"schemes", scheme_registrations(environmentOptions)},
      {"additional_arguments",
       option_text(environmentOptions,
                   &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments)},
      {"language", option_text(environmentOptions, &ICoreWebView2EnvironmentOptions::get_Language)},
      {"thread", GetCurrentThreadId()}};
  log("environment", fields);
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(environmentCreatedHandler);
  post([done] {
    auto environment = make<Environment>();
    log("environment_created");
    done->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder,
                                                    LPWSTR* versionInfo) {
  ensure_window();
  log("version_query",
      {{"browser_folder",
        browserExecutableFolder ? json(narrow(browserExecutableFolder)) : json()}});
  return give(L"130.0.0.0 fake", versionInfo);
}
