#include "shell/win/own_input_win.h"

#include "platform/win_owners.h"
#include "shell/win/win_parts.h"

namespace qv::shell::win {
namespace {

constexpr const wchar_t* kSinkClass = L"qv-own-input";
constexpr USHORT kGenericDesktop = 0x01, kMouse = 0x02, kKeyboard = 0x06;
constexpr USHORT kButtonDowns = RI_MOUSE_BUTTON_1_DOWN | RI_MOUSE_BUTTON_2_DOWN |
                                RI_MOUSE_BUTTON_3_DOWN | RI_MOUSE_BUTTON_4_DOWN |
                                RI_MOUSE_BUTTON_5_DOWN;

// Reads one WM_INPUT's report into `input`.
void read_raw_input(OwnInput& input, LPARAM lparam, DWORD when) {
  RAWINPUT raw{};
  UINT size = sizeof(raw);
  if (GetRawInputData(reinterpret_cast<HRAWINPUT>(lparam), RID_INPUT, &raw, &size,
                      sizeof(RAWINPUTHEADER)) == static_cast<UINT>(-1))
    return;
  if (raw.header.dwType == RIM_TYPEMOUSE) {
    // Moves and the wheel carry no button press.
    if (raw.data.mouse.usButtonFlags & kButtonDowns) input.button_pressed(when);
  } else if (raw.header.dwType == RIM_TYPEKEYBOARD) {
    const RAWKEYBOARD& k = raw.data.keyboard;
    // The two Shift keys share a virtual key; the extended prefixes tell the others apart.
    const unsigned id = (static_cast<unsigned>(k.VKey) << 16) | (k.MakeCode & 0x3FFF) |
                        ((k.Flags & RI_KEY_E0) ? 0x4000u : 0u) |
                        ((k.Flags & RI_KEY_E1) ? 0x8000u : 0u);
    input.key(id, !(k.Flags & RI_KEY_BREAK), when);
  }
}

// Raw input of the session's mice and keyboards, delivered to a message-only window of ours even
// while another program is in front (RIDEV_INPUTSINK): a key released there is seen released.
class SystemInputFacts final : public InputFacts {
 public:
  ~SystemInputFacts() override {
    if (!sink_) return;
    RAWINPUTDEVICE devices[2] = {{kGenericDesktop, kMouse, RIDEV_REMOVE, nullptr},
                                 {kGenericDesktop, kKeyboard, RIDEV_REMOVE, nullptr}};
    RegisterRawInputDevices(devices, 2, sizeof(RAWINPUTDEVICE));
    SetWindowLongPtrW(sink_.get(), GWLP_USERDATA, 0);
  }
  DWORD now() const override { return GetTickCount(); }
  HWND foreground() const override { return GetForegroundWindow(); }
  HWND top_level(HWND window) const override { return GetAncestor(window, GA_ROOT); }
  bool ours(HWND top) const override {
    DWORD process = 0;
    GetWindowThreadProcessId(top, &process);
    return process == GetCurrentProcessId();
  }
  bool shown(HWND top) const override { return IsWindowVisible(top) && !IsIconic(top); }

  void listen(OwnInput& input) override {
    register_window_class(kSinkClass, proc);
    sink_.reset(CreateWindowExW(0, kSinkClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr));
    if (!sink_) return;
    SetWindowLongPtrW(sink_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&input));
    RAWINPUTDEVICE devices[2] = {{kGenericDesktop, kMouse, RIDEV_INPUTSINK, sink_.get()},
                                 {kGenericDesktop, kKeyboard, RIDEV_INPUTSINK, sink_.get()}};
    // Without it no press is ever seen, and every request counts as one without a gesture.
    RegisterRawInputDevices(devices, 2, sizeof(RAWINPUTDEVICE));
  }

  void deliver_pending() const override {
    if (!sink_) return;
    MSG msg;
    while (PeekMessageW(&msg, sink_.get(), WM_INPUT, WM_INPUT, PM_REMOVE)) DispatchMessageW(&msg);
  }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INPUT) {
      if (auto* input = reinterpret_cast<OwnInput*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
        read_raw_input(*input, lparam, static_cast<DWORD>(GetMessageTime()));
    }
    // WM_INPUT too: the system frees the report there.
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  qv::win::OwnedWindow sink_;
};

}  // namespace

std::unique_ptr<InputFacts> system_input_facts() { return std::make_unique<SystemInputFacts>(); }

OwnInput::OwnInput(std::unique_ptr<InputFacts> facts) : facts_(std::move(facts)) {
  facts_->listen(*this);
}

void OwnInput::button_pressed(DWORD when) { pressed(when); }

void OwnInput::key(unsigned key, bool down, DWORD when) {
  if (!down) {
    held_.erase(key);
    return;
  }
  // A key held down repeats its press: only its first one counts.
  if (held_.insert(key).second) pressed(when);
}

void OwnInput::pressed(DWORD when) {
  HWND front = facts_->foreground();
  if (front && facts_->ours(front) && facts_->shown(front)) last_ = Press{when, front};
}

std::optional<DWORD> OwnInput::latest() const {
  facts_->deliver_pending();
  HWND front = facts_->foreground();
  if (!last_ || !front || !facts_->ours(front) || !facts_->shown(front)) return std::nullopt;
  return last_->when;
}

bool OwnInput::recent_to(HWND window) const {
  facts_->deliver_pending();
  HWND top = window ? facts_->top_level(window) : nullptr;
  if (!top || !last_ || last_->top != top || facts_->foreground() != top || !facts_->shown(top))
    return false;
  // Unsigned: the tick count wraps after 49 days.
  return facts_->now() - last_->when < kRecentMs;
}

OwnInput& own_input(App& app) {
  if (!app.state<OwnInput>()) app.manage(std::make_shared<OwnInput>(system_input_facts()));
  return *app.state<OwnInput>();
}

}  // namespace qv::shell::win
