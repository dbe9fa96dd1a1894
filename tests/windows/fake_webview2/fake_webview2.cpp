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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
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

// The same from another thread: the task travels in the message itself.
constexpr UINT kRunSentTask = WM_APP + 2;
void post_from_thread(std::function<void()> task) {
  PostMessageW(g_window, kRunSentTask, 0,
               reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// Runs the task from the loop once `ms` milliseconds have passed.
std::map<UINT_PTR, std::function<void()>> g_timed;
UINT_PTR g_next_timer = 1;
void post_later(UINT ms, std::function<void()> task) {
  const UINT_PTR id = g_next_timer++;
  g_timed[id] = std::move(task);
  SetTimer(g_window, id, ms, nullptr);
}

void run_command(const json& command);

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == kRunSentTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  if (msg == kRunTask) {
    if (g_tasks.empty()) return 0;
    auto task = std::move(g_tasks.front());
    g_tasks.pop_front();
    task();
    return 0;
  }
  if (msg == WM_TIMER) {
    KillTimer(hwnd, wparam);
    auto it = g_timed.find(wparam);
    if (it == g_timed.end()) return 0;
    auto task = std::move(it->second);
    g_timed.erase(it);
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
  // Drops every handler; how many there were.
  size_t clear() { return std::exchange(handlers_, {}).size(); }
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

// ---- The page's unload question (begin) -------------------------------------------------------
// What the SDK's documentation offers for it: with AreDefaultScriptDialogsEnabled FALSE the
// engine raises ScriptDialogOpening (kind BEFOREUNLOAD, an empty message) instead of showing its
// own dialog; Accept() lets the page go, anything else keeps it; the page waits while a deferral
// is open. Controller Close() never asks. The page asks before a navigation leaves it; whether
// that comes before NavigationStarting or after it is not documented:
// kBeforeUnloadOrderVariable picks the reading.
class ScriptDialogArgs : public Com<ICoreWebView2ScriptDialogOpeningEventArgsBase> {
 public:
  ScriptDialogArgs(std::wstring uri, int kind, std::wstring message, std::function<void(bool)> done)
      : uri_(std::move(uri)), kind_(kind), message_(std::move(message)), done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* out) override {
    *out = static_cast<COREWEBVIEW2_SCRIPT_DIALOG_KIND>(kind_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* out) override { return give(message_, out); }
  HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* out) override { return give(L"", out); }
  HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* out) override { return give(result_, out); }
  const std::wstring& result_text() const { return result_; }
  HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR text) override {
    result_ = text ? text : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Accept() override {
    accepted_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    if (deferral_) return E_UNEXPECTED;
    deferral_ = make<Deferral>([this, self = Ref<ScriptDialogArgs>(this)] { finish(); });
    return hand_out(deferral_, out);
  }
  // The handlers have run: without a deferral the dialog is over.
  void handlers_done() {
    if (!deferral_) finish();
  }
  bool deferred() const { return deferral_.get() != nullptr; }

 private:
  void finish() {
    if (auto done = std::exchange(done_, nullptr)) done(accepted_);
  }
  std::wstring uri_;
  int kind_;
  std::wstring message_, result_;
  bool accepted_ = false;
  Ref<Deferral> deferral_;
  std::function<void(bool)> done_;
};
// ---- The page's unload question (end) ---------------------------------------------------------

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

// Defined with the resource requests: the headers {name: value} of a request, as the engine
// hands them out.
HRESULT hand_out_headers(const json& headers, ICoreWebView2HttpRequestHeaders** out);

class NavigationStartingArgs : public Com<ICoreWebView2NavigationStartingEventArgs3Base> {
 public:
  NavigationStartingArgs(
      std::wstring uri, bool user, UINT64 id, json headers = json::object(),
      bool redirected = false,
      COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT)
      : uri_(std::move(uri)),
        user_(user),
        id_(id),
        headers_(std::move(headers)),
        redirected_(redirected),
        kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* out) override {
    *out = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override {
    *out = redirected_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** out) override {
    return hand_out_headers(headers_, out);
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
  json headers_;
  BOOL redirected_;
  COREWEBVIEW2_NAVIGATION_KIND kind_;
  BOOL cancel_ = FALSE;
};

class SourceChangedArgs : public Com<ICoreWebView2SourceChangedEventArgsBase> {
 public:
  explicit SourceChangedArgs(bool new_document) : new_document_(new_document) {}
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* out) override {
    *out = new_document_;
    return S_OK;
  }

 private:
  BOOL new_document_;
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

// What the engine takes for a popup: a window.open with a size or position.
bool expected_popup(const json& command) {
  return command.contains("left") || command.contains("top") || command.contains("width") ||
         command.contains("height");
}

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
  // All FALSE for a window expected to be a popup (here: one given a size or position), TRUE
  // otherwise.
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayMenuBar(BOOL* out) override { return display(out); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayStatus(BOOL* out) override { return display(out); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayToolbar(BOOL* out) override { return display(out); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayScrollBars(BOOL* out) override { return display(out); }

 private:
  HRESULT display(BOOL* out) const {
    *out = !expected_popup(command_);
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
void replace_contents(ICoreWebView2* window);

class NewWindowArgs : public Com<ICoreWebView2NewWindowRequestedEventArgs3Base> {
 public:
  NewWindowArgs(ICoreWebView2* opener, std::wstring uri, bool user, json command)
      : opener_(opener), uri_(std::move(uri)), user_(user), command_(std::move(command)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri_, out); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    new_window_ = window;
    check_ = new_window_check(opener_.get(), window);
    log("new_window_put", with_document({{"uri", narrow(uri_.c_str())}, {"check", check_}}));
    if (check_.value("accepted", false)) replace_contents(window);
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
  // The frame the request came from: the one the command names, else the top document itself.
  HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** out) override {
    if (command_.value("frame_unknown", false)) {
      *out = nullptr;
      return S_OK;
    }
    if (command_.contains("frame"))
      return hand_out(make<FrameInfo>(wide(command_.value("frame", ""))), out);
    LPWSTR top = nullptr;
    opener_->get_Source(&top);
    auto info = make<FrameInfo>(top ? top : L"");
    CoTaskMemFree(top);
    return hand_out(info, out);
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
                                              {"engine_popup", !handled_ && !new_window_},
                                              {"should_display", !expected_popup(command_)}}));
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
// download {"url", "name", "content", "interrupt": bool, "reason": int, "resume_ms": int,
// "delay_ms": int, "view"}: DownloadStarting with the engine's own choice of path (the name in a
// folder of the fake's); unless cancelled, the content is written to the path the program set
// (an existing file there is overwritten, as documented for ResultFilePath), in two halves with
// BytesReceivedChanged ("delay_ms" apart), then StateChanged: completed, or interrupted after the
// first half ("reason", a COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON, NETWORK_FAILED by default), the
// partial file left where it was, as a network failure leaves it. With "resume_ms" the
// interrupted download resumes by itself that much later (as SERVER_NO_RANGE, FILE_HASH_MISMATCH
// and FILE_TOO_SHORT may) and completes. Once the download's view has closed, its StateChanged
// and BytesReceivedChanged are no longer raised (a known runtime issue); get_State still
// answers. Logs "download_decision" {"url", "path", "handled", "cancelled", "deferred"},
// "download_state" {"url", "state", "reason", "path", "raised"} and "download_cancel_called".

std::string setting(const wchar_t* name);

// The test's reading of what a closed view's download does (see protocol.h).
bool closed_downloads_fail() {
  static const bool fail = setting(kClosedDownloadVariable) == "fail";
  return fail;
}

class DownloadOperation : public Com<ICoreWebView2DownloadOperationBase> {
 public:
  DownloadOperation(std::wstring uri, std::string content, std::shared_ptr<bool> view_closed,
                    std::shared_ptr<bool> lost, std::wstring disposition, bool resumable)
      : uri_(std::move(uri)),
        content_(std::move(content)),
        view_closed_(std::move(view_closed)),
        lost_(std::move(lost)),
        disposition_(std::move(disposition)),
        resumable_(resumable) {}
  QV_FAKE_EVENT(BytesReceivedChanged, ICoreWebView2BytesReceivedChangedEventHandler)
  QV_FAKE_EVENT(EstimatedEndTimeChanged, ICoreWebView2EstimatedEndTimeChangedEventHandler)
  QV_FAKE_EVENT(StateChanged, ICoreWebView2StateChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* out) override {
    return give(disposition_, out);
  }
  HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* out) override {
    return give(L"application/octet-stream", out);
  }
  HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* out) override {
    if (refuse("get_TotalBytesToReceive")) return kClosed;
    *out = static_cast<INT64>(content_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* out) override {
    if (refuse("get_BytesReceived")) return kClosed;
    *out = received_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* out) override { return give(path_, out); }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* out) override {
    if (refuse("get_State")) return kClosed;
    *out = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* out) override {
    if (refuse("get_InterruptReason")) return kClosed;
    *out = reason_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override {
    if (refuse("Cancel")) return kClosed;
    log("download_cancel_called", {{"url", narrow(uri_.c_str())}});
    cancelled_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* out) override {
    if (refuse("get_CanResume")) return kClosed;
    *out = can_resume();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Resume() override {
    if (refuse("Resume")) return kClosed;
    if (!can_resume()) return E_UNEXPECTED;
    state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    reason_ = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    resumable_ = false;  // once
    log("download_resumed", {{"url", narrow(uri_.c_str())}});
    raise_state();
    after(0, [this, self = Ref<DownloadOperation>(this)] {
      if (!stopped()) complete(content_.size() / 2);
    });
    return S_OK;
  }

  // The transfer into `path`, step by step from the loop.
  void run(std::wstring path, const json& command) {
    path_ = std::move(path);
    // ResultFilePath: "If a file already exists at that path, it will be overwritten."
    FILE* file = _wfopen(path_.c_str(), L"wb");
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
    raise_bytes();
    const int delay = command.value("delay_ms", 0);
    after(delay, [this, self = Ref<DownloadOperation>(this), half, command] {
      if (stopped()) return;
      if (cancelled_) return finish(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
      if (command.value("interrupt", false)) {
        finish(static_cast<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON>(
            command.value("reason", int(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED))));
        if (!command.contains("resume_ms")) return;
        after(command.value("resume_ms", 0), [this, self = Ref<DownloadOperation>(this), half] {
          if (cancelled_ || stopped()) return;
          state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
          reason_ = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
          log("download_state", {{"url", narrow(uri_.c_str())}, {"state", "resumed"}});
          raise_state();
          complete(half);
        });
        return;
      }
      complete(half);
    });
  }

 private:
  static constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

  // The transfer ends where it is: its browser process is gone, or (the "fail" reading) its view
  // closed. The partial file stays.
  bool stopped() {
    if (!*lost_ && !(closed_downloads_fail() && *view_closed_)) return false;
    if (!std::exchange(stop_logged_, true))
      log("download_stopped", {{"url", narrow(uri_.c_str())}, {"lost", *lost_}});
    return true;
  }
  bool refuse(const char* method) const {
    if (!closed_downloads_fail() || !*view_closed_) return false;
    log("closed_download_call", {{"method", method}, {"url", narrow(uri_.c_str())}});
    return true;
  }
  BOOL can_resume() const {
    return resumable_ && state_ == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED && !cancelled_;
  }

  void complete(size_t half) {
    if (FILE* rest = _wfopen(path_.c_str(), L"ab")) {
      fwrite(content_.data() + half, 1, content_.size() - half, rest);
      fclose(rest);
    }
    received_ = static_cast<INT64>(content_.size());
    raise_bytes();
    finish(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
  }

  // Runs `task` from the loop after `ms` milliseconds (at once for 0).
  static void after(int ms, std::function<void()> task) {
    if (ms <= 0) return post(std::move(task));
    std::thread([ms, task = std::move(task)]() mutable {
      Sleep(static_cast<DWORD>(ms));
      post_from_thread(std::move(task));
    }).detach();
  }

  void raise_bytes() {
    if (*view_closed_) return;
    BytesReceivedChanged_.raise(static_cast<ICoreWebView2DownloadOperation*>(this),
                                static_cast<IUnknown*>(nullptr));
  }
  void raise_state() {
    if (*view_closed_) return;
    StateChanged_.raise(static_cast<ICoreWebView2DownloadOperation*>(this),
                        static_cast<IUnknown*>(nullptr));
  }

  void finish(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    reason_ = reason;
    state_ = reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE
                 ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED
                 : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    log("download_state",
        {{"url", narrow(uri_.c_str())},
         {"state", state_ == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED ? "completed" : "interrupted"},
         {"reason", int(reason)},
         {"path", narrow(path_.c_str())},
         {"raised", !*view_closed_}});
    raise_state();
  }

  std::wstring uri_;
  std::string content_;
  std::wstring path_;
  std::shared_ptr<bool> view_closed_;
  std::shared_ptr<bool> lost_;  // the browser process of its view is gone
  std::wstring disposition_;
  bool resumable_ = false;
  bool stop_logged_ = false;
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
    post([op = operation_, path = path_, command = command_] { op->run(path, command); });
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

HeaderList header_list(const json& given) {
  HeaderList headers;
  if (given.is_object())
    for (auto& [name, value] : given.items())
      headers.emplace_back(wide(name), wide(value.is_string() ? value.get<std::string>() : ""));
  return headers;
}

HRESULT hand_out_headers(const json& headers, ICoreWebView2HttpRequestHeaders** out) {
  return hand_out(make<RequestHeaders>(header_list(headers)), out);
}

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
  // The status of the response the program put, -1 without one.
  int status() const {
    int status = -1;
    if (response_) response_->get_StatusCode(&status);
    return status;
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
  AcceleratorKeyArgs(int kind, UINT key, bool repeat) : kind_(kind), key_(key), repeat_(repeat) {}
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
  // A key held down repeats its key-down events, each with WasKeyDown set.
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* out) override {
    *out = COREWEBVIEW2_PHYSICAL_KEY_STATUS{};
    out->RepeatCount = 1;
    out->WasKeyDown = repeat_;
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
  bool repeat_;
  BOOL handled_ = FALSE;
};

class BrowserExitedArgs : public Com<ICoreWebView2BrowserProcessExitedEventArgsBase> {
 public:
  HRESULT STDMETHODCALLTYPE
  get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* out) override {
    *out = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* out) override {
    *out = 4242;
    return S_OK;
  }
};

// ---- Recovery: lost processes and accelerator keys (end) ------------------------------------

// ---- Browser processes (begin) ----------------------------------------------------------------
// Environments of one user data folder share a browser process, started with the options of the
// first: another environment for the folder with other options fails with ERROR_INVALID_STATE,
// and so does one made while the folder's lost process is still ending (its data folder is free
// only once BrowserProcessExited has been raised). process_failed with BROWSER_PROCESS_EXITED
// closes every view of the process's environments (ProcessFailed on each) and then raises
// BrowserProcessExited (FAILED) on each environment; "exit_first" raises the exit first, as the
// engine does not order the two.

struct BrowserProcess {
  json options;
  enum class State { kRunning, kExiting, kExited } state = State::kRunning;
  std::vector<const void*> environments;
};
std::map<std::string, std::shared_ptr<BrowserProcess>> g_processes;  // by user data folder
std::map<const void*, std::shared_ptr<BrowserProcess>> g_environment_process;

std::shared_ptr<BrowserProcess> process_of(const void* environment) {
  auto it = g_environment_process.find(environment);
  return it == g_environment_process.end() ? nullptr : it->second;
}

// The test's setting of the program's environment (see protocol.h).
std::string setting(const wchar_t* name) {
  wchar_t value[256];
  DWORD n = GetEnvironmentVariableW(name, value, 256);
  return n > 0 && n < 256 ? narrow(value) : std::string();
}

// ---- Browser processes (end) ------------------------------------------------------------------

// ---- The view -------------------------------------------------------------------------------

class Settings : public Com<ICoreWebView2Settings9Base> {};

bool wildcard_match(const wchar_t* pattern, const wchar_t* text) {
  if (*pattern == L'\0') return *text == L'\0';
  if (*pattern == L'*')
    return wildcard_match(pattern + 1, text) || (*text && wildcard_match(pattern, text + 1));
  return *text && towlower(*pattern) == towlower(*text) && wildcard_match(pattern + 1, text + 1);
}

// "scheme://host[:port]" of an address with an authority; empty for others.
std::string origin_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  auto end = url.find_first_of("/?#", scheme_end + 3);
  std::string origin = url.substr(0, end);
  for (size_t i = 0; i < scheme_end; ++i) origin[i] = char(tolower(origin[i]));
  return origin;
}

std::string scheme_of(const std::string& url) {
  auto colon = url.find(':');
  std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
  for (auto& c : scheme) c = char(tolower(c));
  return scheme;
}

// The address as the engine hands it to WebResourceRequested: without its fragment, unless the
// test asks for the other reading ("keep").
std::wstring request_uri(const std::wstring& url) {
  static const bool keep = setting(kRequestFragmentVariable) == "keep";
  return keep ? url : url.substr(0, url.find(L'#'));
}

// Set while AcceleratorKeyPressed runs: in windowed hosting the browser process waits for it.
bool g_in_key_handler = false;

// Addresses that answer with a file (an attachment): a navigation there becomes its download.
std::map<std::string, json> g_files;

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
    close();
    if (g_view == this) g_view = nullptr;
    g_views.erase(number_);
  }
  int number() const { return number_; }
  const void* environment() const { return environment_; }
  bool navigated() const { return navigations_ > 0; }
  bool closed() const { return *closed_; }

  // Its browser process is gone: the view is Closed for good, and the test's commands go to the
  // next view there is.
  void close() {
    *closed_ = true;
    ++hang_;
    if (g_view == this) g_view = nullptr;
  }
  // Closed because its browser process is gone: its downloads stop with it.
  void lose() {
    *lost_ = true;
    close();
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    *out = settings_.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    if (refuse_closed("get_Source")) return kClosedView;
    return give(source_, out);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!uri) return E_INVALIDARG;
    if (refuse_closed("Navigate")) return kClosedView;
    std::wstring url = uri;
    log("navigate", with_document({{"url", narrow(uri)}, {"in_key_handler", g_in_key_handler}}));
    post([this, self = Ref<WebView>(this), url] { navigate(url, true, 0, nullptr); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    log("navigate_to_string", with_document({{"html", narrow(html)}}));
    post([this, self = Ref<WebView>(this)] { navigate(L"about:blank", true, 0, nullptr); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (refuse_closed("Reload")) return kClosedView;
    log("reload", with_document({{"in_key_handler", g_in_key_handler}}));
    std::wstring url = source_;
    post([this, self = Ref<WebView>(this), url] {
      navigate(url, true, 0, nullptr, json::object(), L"", COREWEBVIEW2_NAVIGATION_KIND_RELOAD);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    log("stop", with_document());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (!script) return E_INVALIDARG;
    if (refuse_closed("ExecuteScript")) return kClosedView;
    log("execute_script", with_document({{"script", narrow(script)}}));
    Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
    post([this, self = Ref<WebView>(this), done, text = narrow(script)] {
      std::wstring result = *closed_ ? L"null" : run_script(text);
      if (done) done->Invoke(S_OK, result.c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!script) return E_INVALIDARG;
    if (refuse_closed("AddScriptToExecuteOnDocumentCreated")) return kClosedView;
    std::wstring id = L"script-" + std::to_wstring(++scripts_);
    log("script_added",
        with_document({{"script", narrow(script)}, {"script_id", narrow(id.c_str())}}));
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
    // Ready for the documents created after the engine has called back, which takes a while.
    post_later(kScriptReadyMs, [this, self = Ref<WebView>(this), done, id] {
      ready_scripts_.push_back(narrow(id.c_str()));
      log("script_ready", with_document({{"script_id", narrow(id.c_str())}}));
      if (done) done->Invoke(S_OK, id.c_str());
    });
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
    if (refuse_closed("AddWebResourceRequestedFilter")) return kClosedView;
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
  // Raised for a same-document navigation only (same_document).
  QV_FAKE_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  // Taken but never raised: the fake has no titles or history (PermissionRequested: see the
  // block of permission requests).
  QV_FAKE_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  QV_FAKE_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  QV_FAKE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  QV_FAKE_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
  QV_FAKE_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  void browser_keys_enabled(BOOL* out) { settings_->get_AreBrowserAcceleratorKeysEnabled(out); }
  // The page's beforeunload handler wants to ask (before_unload); a new document has none.
  void set_asks_before_unload(bool asks) { asks_before_unload_ = asks; }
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
    const std::string disposition = command.value("disposition", "");
    // A file sent as an attachment stays one: navigating to its address downloads it again, at
    // once and whole.
    if (disposition.rfind("attachment", 0) == 0) {
      json again = command;
      for (const char* step : {"delay_ms", "interrupt", "resumable", "resume_ms", "view"})
        again.erase(step);
      g_files[narrow(url.c_str())] = again;
    }
    auto operation = make<DownloadOperation>(url, command.value("content", ""), closed_, lost_,
                                             wide(disposition), command.value("resumable", false));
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
  // A server's redirect ("redirect", the address it sends to) starts again with the same id.
  void navigate(std::wstring url, bool user, int error, const json& id,
                const json& headers = json::object(), const std::wstring& redirect = L"",
                COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT) {
    static const bool after_starting = setting(kBeforeUnloadOrderVariable) == "after_starting";
    if (!after_starting && !asked_) {
      // The page is asked first; the navigation starts only once it lets go.
      if (ask_before_unload([=, this, self = Ref<WebView>(this)] {
            asked_ = true;
            navigate(url, user, error, id, headers, redirect, kind);
            asked_ = false;
          }))
        return;
    }
    const UINT64 navigation = ++navigations_;
    auto starting = make<NavigationStartingArgs>(url, user, navigation, headers, false, kind);
    NavigationStarting_.raise(static_cast<ICoreWebView2*>(this), starting.get());
    log("navigation_starting", with_document({{"id", id},
                                              {"url", narrow(url.c_str())},
                                              {"user", user},
                                              {"cancelled", starting->cancelled()}}));
    if (!starting->cancelled() && !redirect.empty()) {
      url = redirect;
      starting = make<NavigationStartingArgs>(url, user, navigation, headers, true, kind);
      NavigationStarting_.raise(static_cast<ICoreWebView2*>(this), starting.get());
      log("navigation_starting", with_document({{"id", id},
                                                {"url", narrow(url.c_str())},
                                                {"user", user},
                                                {"redirected", true},
                                                {"cancelled", starting->cancelled()}}));
    }
    if (starting->cancelled()) {
      post([this, self = Ref<WebView>(this), url, navigation, id] {
        completed(url, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, navigation, id);
      });
      return;
    }
    if (after_starting && asks_before_unload_) {
      // The other reading: started, then the page is asked; kept, it ends cancelled.
      ask_before_unload(
          [=, this, self = Ref<WebView>(this)] { respond(url, error, navigation, id); },
          [=, this, self = Ref<WebView>(this)] {
            completed(url, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, navigation, id);
          });
      return;
    }
    respond(url, error, navigation, id);
  }

  // The page's beforeunload question before a navigation leaves it. False when the page does not
  // ask (the caller goes on at once); else `leave` runs once the page let go, `stay` when it kept.
  bool ask_before_unload(std::function<void()> leave, std::function<void()> stay = nullptr) {
    if (!asks_before_unload_) return false;
    BOOL defaults = TRUE;
    settings_->get_AreDefaultScriptDialogsEnabled(&defaults);
    if (defaults) {
      // The engine's own dialog, which nothing here can answer: the page waits.
      log("default_script_dialog", with_document({{"kind", "beforeunload"}}));
      return true;
    }
    auto args =
        make<ScriptDialogArgs>(source_, COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD, L"",
                               [this, self = Ref<WebView>(this), leave, stay](bool accepted) {
                                 log("before_unload_answered", with_document({{"left", accepted}}));
                                 if (accepted) {
                                   asks_before_unload_ = false;
                                   post(leave);
                                 } else if (stay) {
                                   post(stay);
                                 }
                               });
    ScriptDialogOpening_.raise(static_cast<ICoreWebView2*>(this), args.get());
    log("script_dialog", with_document({{"kind", "beforeunload"}, {"deferred", args->deferred()}}));
    args->handlers_done();
    return true;
  }

  // The page calls alert(), confirm() or prompt(): with the engine's default dialogs off, the
  // host's ScriptDialogOpening.
  void script_dialog(int kind, const std::wstring& uri, const std::wstring& message,
                     const json& id) {
    BOOL defaults = TRUE;
    settings_->get_AreDefaultScriptDialogsEnabled(&defaults);
    if (defaults) {
      log("default_script_dialog", with_document({{"id", id}, {"kind", kind}}));
      return;
    }
    auto args = make<ScriptDialogArgs>(
        uri, kind, message, [this, self = Ref<WebView>(this), id](bool accepted) {
          log("script_dialog_answered", with_document({{"id", id}, {"accepted", accepted}}));
        });
    ScriptDialogOpening_.raise(static_cast<ICoreWebView2*>(this), args.get());
    log("script_dialog",
        with_document({{"id", id}, {"kind", kind}, {"deferred", args->deferred()}}));
    args->handlers_done();
  }

  // The server answers: a file turns the navigation into its download, else the new document
  // commits.
  void respond(std::wstring url, int error, UINT64 navigation, const json& id) {
    if (auto file = g_files.find(narrow(url.c_str())); file != g_files.end())
      return become_download(url, file->second, navigation, id);
    commit(url, error, navigation, id);
  }

  void commit(std::wstring url, int error, UINT64 navigation, const json& id) {
    post([this, self = Ref<WebView>(this), url, error, navigation, id] {
      if (*closed_) return;
      // The document itself is a request too: answered by the program when a filter matches.
      const int status = error == 0 ? request_document(url, id) : 0;
      const bool served = status == 0 || (status > 0 && status < 400);
      source_ = url;
      ++g_document;
      ++hang_;  // a new document: the page answers again
      asks_before_unload_ = false;
      auto loading = make<ContentLoadingArgs>(error != 0, navigation);
      log("content_loading",
          with_document({{"id", id}, {"url", narrow(url.c_str())}, {"scripts", ready_scripts_}}));
      ContentLoading_.raise(static_cast<ICoreWebView2*>(this), loading.get());
      post([this, self, url, error, served, navigation, id] {
        if (!*closed_) completed(url, error == 0 && served, error, navigation, id);
      });
    });
  }

  // The response is a file: the navigation turns into its download. No document commits (the
  // page stays), and the navigation ends failed with CONNECTION_ABORTED, before or after
  // DownloadStarting as the test's reading says.
  void become_download(const std::wstring& url, json download, UINT64 navigation, const json& id) {
    static const bool completed_first = setting(kDownloadNavigationVariable) == "completed_first";
    download["url"] = narrow(url.c_str());
    log("navigation_became_download",
        with_document(
            {{"id", id}, {"url", download["url"]}, {"completed_first", completed_first}}));
    Ref<WebView> self(this);
    auto end = [this, self, url, navigation, id] {
      if (!*closed_)
        completed(url, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, navigation, id);
    };
    auto start = [this, self, download] {
      if (!*closed_) start_download(download);
    };
    if (completed_first) {
      post(end);
      post_later(kDownloadAfterCompletionMs, start);
    } else {
      post([start, end] {
        start();
        end();
      });
    }
  }

  // The engine's own error page after the page's process ended: a new document in its place.
  void show_error_page() {
    ++g_document;
    ++hang_;
    auto loading = make<ContentLoadingArgs>(true, ++navigations_);
    log("content_loading", with_document({{"url", narrow(source_.c_str())}, {"error_page", true}}));
    ContentLoading_.raise(static_cast<ICoreWebView2*>(this), loading.get());
  }

  // The page hangs: RENDER_PROCESS_UNRESPONSIVE every `interval` ms, at most `times` reports,
  // until a new document commits.
  void hang(UINT interval, int times, const json& id) {
    unresponsive(++hang_, interval, times, id);
  }

  // The contents are replaced by a new window's (put_NewWindow): what was set up for the old
  // ones is gone.
  void replace_contents() {
    const size_t filters = filters_.size();
    filters_.clear();
    const size_t handlers = WebResourceRequested_.clear();
    log("new_window_contents_replaced",
        {{"view", number_}, {"filters_dropped", filters}, {"handlers_dropped", handlers}});
  }

  // The document's address changes within it (a fragment). Whether the engine raises
  // NavigationStarting first is not documented: "starting" picks either reading.
  void navigate_same_document(const std::wstring& url, bool starting, const json& id) {
    if (starting) {
      auto args = make<NavigationStartingArgs>(url, false, ++navigations_);
      NavigationStarting_.raise(static_cast<ICoreWebView2*>(this), args.get());
      log("navigation_starting", with_document({{"id", id},
                                                {"url", narrow(url.c_str())},
                                                {"user", false},
                                                {"cancelled", args->cancelled()}}));
      if (args->cancelled()) return;
    }
    source_ = url;
    log("source_changed", with_document({{"id", id}, {"url", narrow(url.c_str())}}));
    auto changed = make<SourceChangedArgs>(false);
    SourceChanged_.raise(static_cast<ICoreWebView2*>(this), changed.get());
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

  // A request of the page's (`frame`: the address of the frame's document that made it; empty:
  // the main frame). Raised only for the main frame and frames of its origin, and never for a
  // registered scheme's request whose Origin the registration does not allow.
  void request_resource(const std::wstring& url, const std::wstring& method, HeaderList headers,
                        int context, const std::string& frame, const json& id) {
    const std::string reason = refusal(narrow(url.c_str()), headers, frame);
    if (!reason.empty() || !filtered(url, context)) {
      log("resource_unfiltered",
          with_document({{"id", id}, {"url", narrow(url.c_str())}, {"reason", reason}}));
      return;
    }
    auto args = make<ResourceArgs>(request_uri(url), method, std::move(headers), context, id);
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
  static constexpr HRESULT kClosedView = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  static constexpr UINT kScriptReadyMs = 300;
  // How long after the navigation's end its DownloadStarting comes, in that reading.
  static constexpr UINT kDownloadAfterCompletionMs = 400;

  // Methods of a Closed view fail, as the engine's do; the call is logged.
  bool refuse_closed(const char* method) const {
    if (!*closed_) return false;
    log("closed_view_call", {{"method", method}, {"view", number_}});
    return true;
  }

  // Filters match the address without its fragment.
  bool filtered(const std::wstring& url, int context) const {
    const std::wstring bare = url.substr(0, url.find(L'#'));
    for (const auto& [pattern, filter_context] : filters_)
      if ((filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context) &&
          wildcard_match(pattern.c_str(), bare.c_str()))
        return true;
    return false;
  }

  bool registered_scheme(const std::string& url) const {
    auto process = process_of(environment_);
    if (!process) return false;
    for (const auto& scheme : process->options.value("schemes", json::array()))
      if (scheme.value("name", "") == scheme_of(url)) return true;
    return false;
  }

  // Why the engine raises no event for the request; empty when it does.
  std::string refusal(const std::string& url, const HeaderList& headers,
                      const std::string& frame) const {
    if (!frame.empty() && origin_of(frame) != origin_of(narrow(source_.c_str())))
      return "a frame of another origin";
    auto process = process_of(environment_);
    if (!process) return {};
    for (const auto& scheme : process->options.value("schemes", json::array())) {
      if (scheme.value("name", "") != scheme_of(url)) continue;
      for (const auto& [name, value] : headers) {
        if (_wcsicmp(name.c_str(), L"Origin") != 0) continue;
        bool allowed = false;
        for (const auto& pattern : scheme.value("allowed_origins", json::array()))
          allowed =
              allowed || wildcard_match(wide(pattern.get<std::string>()).c_str(), value.c_str());
        if (!allowed) return "origin not allowed";
      }
    }
    return {};
  }

  // The document's own request: its response's status, 0 when no filter took it (the engine
  // fetches it itself), -1 when the program gave none.
  int request_document(const std::wstring& url, const json& id) {
    if (!filtered(url, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT))
      return registered_scheme(narrow(url.c_str())) ? -1 : 0;  // a registered one has no server
    auto args = make<ResourceArgs>(request_uri(url), L"GET", HeaderList{},
                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, id);
    WebResourceRequested_.raise(static_cast<ICoreWebView2*>(this), args.get());
    const int status = args->status();
    log("document_request", with_document({{"id", id},
                                           {"url", narrow(url.c_str())},
                                           {"request_uri", narrow(request_uri(url).c_str())},
                                           {"status", status}}));
    return status;
  }

  // Runs the script as far as the fake models a page (see protocol.h); the result as JSON.
  std::wstring run_script(const std::string& script) {
    if (script == "location.href") return wide(json(narrow(source_.c_str())).dump());
    if (script.find("location.replace(") == std::string::npos) return L"null";
    auto prefix = json_string_after(script, "startsWith(");
    auto target = json_string_after(script, "})(");
    if (!target) return L"null";
    if (prefix && narrow(source_.c_str()).rfind(*prefix, 0) != 0) return L"false";
    log("location_replace", with_document({{"url", *target}}));
    post([this, self = Ref<WebView>(this), url = wide(*target)] {
      if (!*closed_) navigate(url, false, 0, json());
    });
    return L"true";
  }

  static std::optional<std::string> json_string_after(const std::string& text,
                                                      const std::string& marker) {
    auto at = text.rfind(marker);
    if (at == std::string::npos) return std::nullopt;
    size_t start = at + marker.size(), end = start + 1;
    if (start >= text.size() || text[start] != '"') return std::nullopt;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    json value = json::parse(text.substr(start, end - start + 1), nullptr, false);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  }

  void unresponsive(int generation, UINT interval, int left, const json& id) {
    if (generation != hang_ || left <= 0) {
      log("hang_over", with_document({{"id", id}}));
      return;
    }
    const int kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
    log("process_failed", with_document({{"id", id}, {"kind", kind}}));
    auto args = make<ProcessFailedArgs>(kind);
    ProcessFailed_.raise(static_cast<ICoreWebView2*>(this), args.get());
    post_later(interval, [this, self = Ref<WebView>(this), generation, interval, left, id] {
      unresponsive(generation, interval, left - 1, id);
    });
  }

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
  std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
  std::shared_ptr<bool> lost_ = std::make_shared<bool>(false);
  std::wstring source_ = L"about:blank";
  UINT64 navigations_ = 0;
  bool asks_before_unload_ = false;
  bool asked_ = false;  // the navigation under way has asked the page already
  int scripts_ = 0;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  std::vector<std::string> ready_scripts_;  // AddScriptToExecuteOnDocumentCreated, called back
  int hang_ = 0;  // the current hang's number; a new document or a new hang ends the last
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL memory_level_ =
      COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;
};

class Controller;
Controller* g_controller = nullptr;  // the controller of the one view (recovery's key events)
std::vector<Controller*> g_controllers;

class Controller : public Com<ICoreWebView2ControllerBase> {
 public:
  Controller(HWND parent, const void* environment)
      : parent_(parent), view_(make<WebView>(environment)) {
    if (!g_controller) g_controller = this;  // a popup's controller is never the one
    g_controllers.push_back(this);
  }
  ~Controller() override {
    if (g_controller == this) g_controller = nullptr;
    std::erase(g_controllers, this);
  }

  int view_number() const { return view_->number(); }
  WebView& view() const { return *view_.get(); }
  // Closed with its browser process.
  void lose() {
    closed_ = true;
    view_->lose();
    if (g_controller == this) g_controller = nullptr;
  }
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
    view_->close();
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

class Environment : public Com<ICoreWebView2Environment5Base> {
 public:
  ~Environment() override {
    if (auto process = process_of(this)) std::erase(process->environments, this);
    g_environment_process.erase(this);
  }
  QV_FAKE_EVENT(BrowserProcessExited, ICoreWebView2BrowserProcessExitedEventHandler)

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_POINTER;
    log("controller_requested", {{"parent", reinterpret_cast<uintptr_t>(parent)}});
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    post([done, parent, self = Ref<Environment>(this)] {
      // An environment whose browser process is gone makes no more views.
      auto process = process_of(self.get());
      if (process && process->state != BrowserProcess::State::kRunning) {
        log("controller_refused", {{"parent", reinterpret_cast<uintptr_t>(parent)}});
        done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
        return;
      }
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

// The browser process of the view's environment ends unexpectedly: every view of its
// environments is Closed, with ProcessFailed on each, and once all is released each environment
// raises BrowserProcessExited; "exit_first" raises that first.
void lose_browser_process(WebView& reporter, bool exit_first, const json& id) {
  auto process = process_of(reporter.environment());
  if (!process || process->state != BrowserProcess::State::kRunning) return;
  process->state = BrowserProcess::State::kExiting;
  auto exited = [process, id] {
    process->state = BrowserProcess::State::kExited;
    std::vector<Ref<Environment>> environments;  // a handler may let go of its environment
    for (const void* environment : process->environments)
      environments.emplace_back(static_cast<Environment*>(const_cast<void*>(environment)));
    for (auto& env : environments) {
      log("browser_process_exited", {{"id", id}});
      auto args = make<BrowserExitedArgs>();
      env->BrowserProcessExited_.raise(static_cast<ICoreWebView2Environment*>(env.get()),
                                       args.get());
    }
  };
  std::vector<Ref<WebView>> views;
  auto controllers = g_controllers;
  for (Controller* controller : controllers) {
    auto& view = controller->view();
    if (view.closed() || process_of(view.environment()) != process) continue;
    views.emplace_back(&view);
    controller->lose();
  }
  if (exit_first) exited();
  const int kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  for (auto& view : views) {
    log("process_failed", {{"id", id}, {"kind", kind}, {"view", view->number()}});
    auto args = make<ProcessFailedArgs>(kind);
    view->ProcessFailed_.raise(static_cast<ICoreWebView2*>(view.get()), args.get());
  }
  if (!exit_first) post_later(300, exited);
}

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
// completes. As documented, a taken deferral blocks the page's script until it is completed: the
// page's own doings (the commands in kPageScriptOps) wait, logged "page_script_blocked", and run
// after it, "page_script_resumed".

const char* const kPageScriptOps[] = {"message",    "notify",     "close_notification",
                                      "permission", "new_window", "window_close"};
int g_blocking_deferrals = 0;
std::deque<json> g_blocked_commands;

// A command of the page's script, held while the page is blocked: true when it was held.
bool held_by_blocked_page(const json& command) {
  const std::string op = command.value("op", "");
  if (g_blocking_deferrals == 0 || std::find(std::begin(kPageScriptOps), std::end(kPageScriptOps),
                                             op) == std::end(kPageScriptOps))
    return false;
  log("page_script_blocked", {{"op", op}, {"id", command.value("id", json())}});
  g_blocked_commands.push_back(command);
  return true;
}

void page_unblocked() {
  if (--g_blocking_deferrals > 0) return;
  log("page_script_resumed", {{"waiting", g_blocked_commands.size()}});
  for (auto waiting = std::exchange(g_blocked_commands, {}); auto& command : waiting)
    post([command] { run_command(command); });
}

class PermissionArgs : public Com<ICoreWebView2PermissionRequestedEventArgs3Base> {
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
  HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* out) override {
    *out = saves_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL value) override {
    saves_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    *out = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    if (deferral_) return E_UNEXPECTED;
    deferral_ = make<Deferral>([this, self = Ref<PermissionArgs>(this)] {
      decided(true);
      page_unblocked();
    });
    ++g_blocking_deferrals;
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
                                              {"completed", completed},
                                              {"saves_in_profile", saves_ != FALSE}}));
    const json what = {{"id", id_}, {"uri", narrow(uri_.c_str())}, {"kind", kind_}};
    if (state_ == COREWEBVIEW2_PERMISSION_STATE_DEFAULT) {
      // "the default browser behavior is used, which normally prompt users for decision";
      // autoplay has no prompt of the engine's.
      if (kind_ != COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY) log("engine_permission_prompt", what);
    } else if (saves_) {
      json saved = what;
      saved["state"] = state_name();
      log("permission_saved_in_profile", saved);
    }
  }

  std::wstring uri_;
  int kind_;
  bool user_;
  json id_;
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  BOOL saves_ = TRUE;  // "saved in the profile by default"
  BOOL handled_ = FALSE;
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
// The program's reports log "notification_report" {"report": shown, clicked, closed, "ok"}; as
// documented, each fails with ERROR_INVALID_STATE unless Handled was set, and a click or a close
// also unless "shown" was reported first. An accepted click logs "notification_onclick", an
// accepted close "notification_onclose": the page's handler running.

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
  HRESULT STDMETHODCALLTYPE ReportShown() override {
    HRESULT hr = report("shown", handled_);
    if (SUCCEEDED(hr)) shown_ = true;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE ReportClicked() override {
    HRESULT hr = report("clicked", handled_ && shown_);
    if (SUCCEEDED(hr)) log("notification_onclick", with_document({{"id", id_}}));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE ReportClosed() override {
    HRESULT hr = report("closed", handled_ && shown_);
    if (SUCCEEDED(hr)) log("notification_onclose", with_document({{"id", id_}}));
    return hr;
  }
  // Set through the event's Handled, which cannot be taken back.
  void handle() { handled_ = true; }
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
  HRESULT report(const char* what, bool allowed) {
    log("notification_report", with_document({{"id", id_}, {"report", what}, {"ok", allowed}}));
    return allowed ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }

  json id_;
  std::wstring title_, body_, icon_, tag_;
  bool silent_ = false;
  bool handled_ = false, shown_ = false;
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
    if (handled_ && !value) return E_INVALIDARG;  // no taking it back
    handled_ = value;
    if (value) notification_->handle();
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

// The engine sets the opener's new web contents into the window: filters and WebResourceRequested
// handlers added before belong to the contents it replaces.
void replace_contents(ICoreWebView2* window) {
  if (WebView* view = view_of(window)) view->replace_contents();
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

// The controller of the view a command names, else the first view's.
Controller* controller_for(const json& command) {
  if (!command.contains("view")) return g_controller;
  const int view = command.value("view", -1);
  for (Controller* c : g_controllers)
    if (c->view_number() == view) return c;
  return nullptr;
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

// ---- Dropped files, held keys and display changes (begin) --------------------------------------

// drop {"url", "upload_area": bool}: the user drops a file on the view; "url" is the file: address
// the engine makes of it. Over one of the page's upload areas the page takes it
// ("files_dropped_on_page"); anywhere else the engine loads it in place of the page: a top-level
// navigation to "url", initiated by the user.
void drop_files(WebView& view, const json& command, const json& id) {
  const std::string url = command.value("url", "");
  if (command.value("upload_area", false)) {
    log("files_dropped_on_page", with_document({{"id", id}, {"url", url}}));
    return;
  }
  view.navigate(wide(url), true, 0, id);
}

// With "ctrl" in a key command, Ctrl is down in this thread's keyboard state while the event runs,
// as it is while the user holds it.
class HeldKeys {
 public:
  explicit HeldKeys(const json& command) {
    const bool ctrl = command.value("ctrl", false), alt = command.value("alt", false);
    if ((!ctrl && !alt) || !GetKeyboardState(saved_)) return;
    BYTE keys[256];
    memcpy(keys, saved_, sizeof(keys));
    if (ctrl) keys[VK_CONTROL] |= 0x80;
    if (ctrl) keys[VK_LCONTROL] |= 0x80;
    if (alt) keys[VK_MENU] |= 0x80;
    if (alt) keys[VK_LMENU] |= 0x80;
    held_ = SetKeyboardState(keys) != FALSE;
  }
  ~HeldKeys() {
    if (held_) SetKeyboardState(saved_);
  }
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

 private:
  BYTE saved_[256] = {};
  bool held_ = false;
};

// dpi_changed {"dpi", "left", "top", "right", "bottom"}: what the system sends the view's window
// when it moves to a monitor of another density (WM_DPICHANGED with the suggested rectangle). A
// test cannot send it from its own process: the rectangle would not come along.
void send_dpi_change(const json& command, const json& id) {
  HWND parent = nullptr;
  if (g_controller) g_controller->get_ParentWindow(&parent);
  const UINT dpi = command.value("dpi", 96u);
  RECT suggested{command.value("left", 0), command.value("top", 0), command.value("right", 0),
                 command.value("bottom", 0)};
  if (parent)
    SendMessageW(parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  log("dpi_changed_sent", {{"id", id}, {"window", reinterpret_cast<uintptr_t>(parent)}});
}

// ---- Dropped files, held keys and display changes (end) ----------------------------------------

void run_command(const json& command) {
  const std::string op = command.value("op", "");
  const json id = command.contains("id") ? command["id"] : json();
  if (!g_view) {
    log("command_without_view", {{"op", op}, {"id", id}});
    return;
  }
  if (held_by_blocked_page(command)) return;  // permission requests
  if (op == "drop") return drop_files(*g_view, command, id);
  if (op == "dpi_changed") return send_dpi_change(command, id);
  // navigate, resource, process_failed and hang take "view" too.
  WebView* view = commanded_view(command);
  if (!view) view = g_view;
  if (op == "navigate") {
    const std::string kind = command.value("kind", "new_document");
    if (command.contains("download")) {
      json download = command["download"];
      if (!download.contains("disposition")) download["disposition"] = "attachment";
      g_files[command.value("url", "")] = download;
    }
    view->navigate(wide(command.value("url", "")), command.value("user", false),
                   command.value("error", 0), id, command.value("headers", json::object()),
                   wide(command.value("redirect", "")),
                   kind == "back_or_forward" ? COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD
                   : kind == "reload"        ? COREWEBVIEW2_NAVIGATION_KIND_RELOAD
                                             : COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
  } else if (op == "script_dialog") {
    view->script_dialog(command.value("kind", 0), wide(command.value("uri", "")),
                        wide(command.value("message", "")), id);
  } else if (op == "before_unload") {
    view->set_asks_before_unload(command.value("asks", true));
    log("before_unload_set", {{"id", id}, {"view", view->number()}});
  } else if (op == "same_document") {
    view->navigate_same_document(wide(command.value("url", "")), command.value("starting", false),
                                 id);
  } else if (op == "frame_navigate") {
    view->navigate_frame(wide(command.value("url", "")), id);
  } else if (op == "resource") {
    view->request_resource(
        wide(command.value("url", "")), wide(command.value("method", "GET")),
        header_list(command.value("headers", json::object())),
        command.value("context", int(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT)),
        command.value("frame", ""), id);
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
    const int kind = command.value("kind", 1);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      lose_browser_process(*view, command.value("exit_first", false), id);
    } else {
      // A new page process shows the engine's own error page in the view.
      if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) view->show_error_page();
      auto args = make<ProcessFailedArgs>(kind);
      log("process_failed", with_document({{"id", id}, {"kind", kind}}));
      view->ProcessFailed_.raise(static_cast<ICoreWebView2*>(view), args.get());
    }
  } else if (op == "hang") {
    view->hang(command.value("interval_ms", 1000u), command.value("times", 10), id);
  } else if (op == "accelerator" && controller_for(command)) {
    Controller* controller = controller_for(command);
    HeldKeys held(command);
    const int kind = command.value("kind", 0);
    const UINT key = command.value("key", 0u);
    auto args = make<AcceleratorKeyArgs>(kind, key, command.value("repeat", false));
    // In windowed hosting the browser process waits until the handler returns.
    g_in_key_handler = true;
    controller->AcceleratorKeyPressed_.raise(static_cast<ICoreWebView2Controller*>(controller),
                                             args.get());
    g_in_key_handler = false;
    // Then the engine's own browser keys, unless the handler took the key or the program
    // switched them off: the history keys go back and forward.
    std::string browser;
    BOOL enabled = TRUE;
    controller->view().browser_keys_enabled(&enabled);
    if (!args->handled() && enabled) {
      const bool alt = kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN;
      if ((alt && key == VK_LEFT) || key == VK_BROWSER_BACK) browser = "back";
      if ((alt && key == VK_RIGHT) || key == VK_BROWSER_FORWARD) browser = "forward";
    }
    log("accelerator_key",
        with_document(
            {{"id", id}, {"key", key}, {"handled", args->handled()}, {"browser_action", browser}}));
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
  // What the browser process is started with; it must match for a folder's running process.
  json options = {{"schemes", fields["schemes"]},
                  {"additional_arguments", fields["additional_arguments"]},
                  {"language", fields["language"]}};
  std::string folder = fields["user_data_folder"].is_null() ? "" : narrow(userDataFolder);
  post([done, options, folder] {
    HRESULT result = S_OK;
    if (std::string forced = setting(kEnvironmentResultVariable); !forced.empty())
      result = static_cast<HRESULT>(std::stoul(forced, nullptr, 0));
    auto& process = g_processes[folder];
    if (SUCCEEDED(result) && process && process->state == BrowserProcess::State::kExiting)
      result = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);  // the folder is not free yet
    if (SUCCEEDED(result) && process && process->state == BrowserProcess::State::kRunning &&
        process->options != options)
      result = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);  // the running process has others
    if (FAILED(result)) {
      log("environment_failed", {{"result", static_cast<unsigned long>(result)}});
      done->Invoke(result, nullptr);
      return;
    }
    if (!process || process->state == BrowserProcess::State::kExited) {
      process = std::make_shared<BrowserProcess>();
      process->options = options;
      log("browser_process_started", {{"user_data_folder", folder}});
    }
    auto environment = make<Environment>();
    process->environments.push_back(environment.get());
    g_environment_process[environment.get()] = process;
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
