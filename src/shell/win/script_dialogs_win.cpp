// The page's own questions on WebView2, in dialogs of the host's. The page waits while one is
// open (the event's deferral is completed once the user answered), and the dialog runs after the
// event handler has returned: the engine is not kept inside our handler meanwhile.
#include "shell/win/script_dialogs_win.h"

#include <set>
#include <utility>
#include <vector>

#include "core/local_content.h"
#include "core/url.h"
#include "platform/win_strings.h"
#include "shell/win/com_win.h"

QV_WEBVIEW2_IID(ICoreWebView2ScriptDialogOpeningEventHandler)

namespace qv::shell::win {
namespace {

using qv::win::wide;

constexpr const wchar_t* kLeaveText =
    L"要离开此页面吗？\n\n您在此页面上输入的内容可能不会保存。\n\n"
    L"选择“确定”离开此页面，选择“取消”留在此页面。";

constexpr WORD kPromptEdit = 100;
// A page that never answers (its process hung, the engine gone) cannot be asked: it is let go
// after this, unless its question is on screen.
constexpr UINT kUnansweredMs = 10000;

// The prompt dialog: the page's text, one line to answer in, OK and Cancel. Made in memory: the
// program carries no dialog resources.
class PromptDialog {
 public:
  PromptDialog(std::wstring title, std::wstring text, std::wstring value)
      : title_(std::move(title)), text_(std::move(text)), value_(std::move(value)) {}

  // The answer, or nothing when the user cancelled.
  std::optional<std::wstring> run(HWND owner) {
    std::vector<WORD> t;
    auto align = [&] {
      if (t.size() % 2) t.push_back(0);  // DWORD alignment of every item
    };
    auto put_string = [&](const std::wstring& s) {
      for (wchar_t c : s) t.push_back(static_cast<WORD>(c));
      t.push_back(0);
    };
    auto put_dword = [&](DWORD v) {
      t.push_back(LOWORD(v));
      t.push_back(HIWORD(v));
    };
    auto item = [&](DWORD style, short x, short y, short cx, short cy, WORD id, WORD cls,
                    const std::wstring& text) {
      align();
      put_dword(style | WS_CHILD | WS_VISIBLE);
      put_dword(0);
      for (short v : {x, y, cx, cy}) t.push_back(static_cast<WORD>(v));
      t.push_back(id);
      t.push_back(0xFFFF);
      t.push_back(cls);
      put_string(text);
      t.push_back(0);
    };
    put_dword(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    put_dword(0);
    t.push_back(4);  // items
    for (short v : {0, 0, 240, 96}) t.push_back(static_cast<WORD>(v));
    t.push_back(0);  // no menu
    t.push_back(0);  // the dialog class
    put_string(title_);
    t.push_back(9);
    put_string(L"Microsoft YaHei UI");
    item(SS_LEFT, 8, 8, 224, 36, 0xFFFF, 0x0082, text_);
    item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 8, 48, 224, 14, kPromptEdit, 0x0081, L"");
    item(BS_DEFPUSHBUTTON | WS_TABSTOP, 128, 72, 50, 16, IDOK, 0x0080, L"确定");
    item(BS_PUSHBUTTON | WS_TABSTOP, 182, 72, 50, 16, IDCANCEL, 0x0080, L"取消");
    align();
    const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                                                   reinterpret_cast<const DLGTEMPLATE*>(t.data()),
                                                   owner, proc, reinterpret_cast<LPARAM>(this));
    if (result != IDOK) return std::nullopt;
    return value_;
  }

 private:
  static INT_PTR CALLBACK proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<PromptDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
      case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lparam);
        SetDlgItemTextW(dialog, kPromptEdit,
                        reinterpret_cast<PromptDialog*>(lparam)->value_.c_str());
        return TRUE;
      case WM_COMMAND:
        if (LOWORD(wparam) == IDOK && self) {
          HWND edit = GetDlgItem(dialog, kPromptEdit);
          std::wstring value(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
          value.resize(static_cast<size_t>(
              GetWindowTextW(edit, value.data(), static_cast<int>(value.size()))));
          self->value_ = value;
        }
        if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) EndDialog(dialog, LOWORD(wparam));
        return TRUE;
      default:
        return FALSE;
    }
  }

  std::wstring title_, text_, value_;
};

class Dialogs final : public ScriptDialogs {
 public:
  Dialogs(App& app, HWND window, ICoreWebView2* webview, ICoreWebView2Settings* settings,
          std::function<void(const std::string&)> navigate)
      : app_(app),
        window_(window),
        webview_(ComPtr<ICoreWebView2>::retain(webview)),
        navigate_(std::move(navigate)) {
    if (settings) settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    std::weak_ptr<int> life = life_;
    auto opening = make_handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
        [this, life](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) -> HRESULT {
          if (!life.expired() && args) on_dialog(args);
          return S_OK;
        });
    EventRegistrationToken token{};
    if (SUCCEEDED(webview_->add_ScriptDialogOpening(opening.get(), &token)))
      removers_.push_back([this, token] { webview_->remove_ScriptDialogOpening(token); });
    auto loading = make_handler<ICoreWebView2ContentLoadingEventHandler>(
        [this, life](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
          if (!life.expired()) on_content_loading();
          return S_OK;
        });
    if (SUCCEEDED(webview_->add_ContentLoading(loading.get(), &token)))
      removers_.push_back([this, token] { webview_->remove_ContentLoading(token); });
  }

  ~Dialogs() override {
    life_.reset();
    stop_waiting();
    for (auto& remove : removers_) remove();
    // The view went with its question open: nothing is left there to lose.
    if (auto leaving = std::exchange(leaving_, nullptr)) leaving(true);
  }

  Dialogs(const Dialogs&) = delete;
  Dialogs& operator=(const Dialogs&) = delete;

  void ask_to_leave(std::function<void(bool)> left) override {
    if (leaving_) return left(false);  // asked already: that question answers
    leaving_ = std::move(left);
    live().insert(this);
    SetTimer(window_, timer_id(), kUnansweredMs, on_unanswered);
    navigate_(kLeavingUrl);
  }

 private:
  static std::set<Dialogs*>& live() {
    static std::set<Dialogs*> dialogs;
    return dialogs;
  }
  UINT_PTR timer_id() const { return reinterpret_cast<UINT_PTR>(this); }
  void stop_waiting() {
    if (live().erase(this)) KillTimer(window_, timer_id());
  }
  void answer(bool left) {
    stop_waiting();
    if (auto leaving = std::exchange(leaving_, nullptr)) leaving(left);
  }
  static void CALLBACK on_unanswered(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    auto* self = reinterpret_cast<Dialogs*>(id);
    if (!live().count(self)) return;
    live().erase(self);
    if (!self->question_open_) self->answer(true);
  }

  // The leaving page committed: the page let go (with or without a question).
  void on_content_loading() {
    CoString source;
    if (!leaving_ || FAILED(webview_->get_Source(source.put())) || source.utf8() != kLeavingUrl)
      return;
    answer(true);
  }

  // The site in the text where the page is not the service's own.
  std::wstring site_line(const std::string& uri) const {
    auto origin = origin_of(uri);
    if ((origin && *origin == app_.context().service_origin()) || is_local_content_url(uri))
      return {};
    return L"来自 " + wide(origin ? *origin : uri) + L" 的网页显示：\n\n";
  }

  void bring_forward() {
    if (!IsWindowVisible(window_)) ShowWindow(window_, SW_SHOW);
    if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
    SetForegroundWindow(window_);
  }

  void on_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
    CoString uri, message, default_text;
    if (FAILED(args->get_Kind(&kind))) return;
    args->get_Uri(uri.put());
    args->get_Message(message.put());
    args->get_DefaultText(default_text.put());
    ComPtr<ICoreWebView2Deferral> deferral;
    args->GetDeferral(deferral.put());
    auto held = ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs>::retain(args);
    std::weak_ptr<int> life = life_;
    std::wstring text = site_line(uri.utf8()) + (message.get() ? message.get() : L"");
    std::wstring initial = default_text.get() ? default_text.get() : L"";
    // The dialog's own loop runs outside the engine's event.
    app_.post([this, life, held, deferral, kind, text, initial] {
      const std::wstring title = wide(app_.context().config.identity.product_name);
      bool accepted = false;
      switch (kind) {
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT:
          MessageBoxW(window_, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
          break;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM:
          accepted = MessageBoxW(window_, text.c_str(), title.c_str(),
                                 MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
          break;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT:
          if (auto answer = PromptDialog(title, text, initial).run(window_)) {
            held->put_ResultText(answer->c_str());
            accepted = true;
          }
          break;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD: {
          if (life.expired()) break;
          bring_forward();
          question_open_ = true;
          const std::wstring question = (text.empty() ? L"" : text + L"\n\n") + kLeaveText;
          // Staying is the default answer: Enter keeps the typed work.
          accepted = MessageBoxW(window_, question.c_str(), title.c_str(),
                                 MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) == IDOK;
          if (!life.expired()) question_open_ = false;
          break;
        }
      }
      if (accepted && !life.expired()) held->Accept();
      if (deferral) deferral->Complete();
      // The user stayed: the quit ends here. A page let go answers with the leaving page's
      // commit.
      if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD && !accepted && !life.expired())
        answer(false);
    });
  }

  App& app_;
  HWND window_;  // the view's top-level window, borrowed: it outlives its view
  ComPtr<ICoreWebView2> webview_;
  std::function<void(const std::string&)> navigate_;
  std::function<void(bool)> leaving_;  // a quit's open question
  bool question_open_ = false;         // the page's leave question is on screen
  std::vector<std::function<void()>> removers_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace

std::unique_ptr<ScriptDialogs> attach_script_dialogs(
    App& app, HWND window, ICoreWebView2* webview, ICoreWebView2Settings* settings,
    std::function<void(const std::string&)> navigate) {
  return std::make_unique<Dialogs>(app, window, webview, settings, std::move(navigate));
}

}  // namespace qv::shell::win
