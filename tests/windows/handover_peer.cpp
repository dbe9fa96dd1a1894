// Stands in for a first instance that is broken in one of two ways, so a real second launch can
// be tested against it:
//   handover_peer mutex IDENTIFIER   holds the instance mutex but has no hand-over window
//   handover_peer hung IDENTIFIER    has both but never answers a message
// Runs until it is ended.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring mode = argv[1], id = argv[2];
  // Held, like the window, until the process is ended: the system closes them then.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, (id + L"-sim").c_str());
  if (!mutex) return 3;
  if (mode == L"hung") {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    const std::wstring cls = id + L"-sic";
    wc.lpszClassName = cls.c_str();
    RegisterClassExW(&wc);
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, cls.c_str(), (id + L"-siw").c_str(), WS_POPUP,
                                  0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) return 4;
  }
  // This thread never reads its messages again: a message sent to the window goes unanswered.
  for (;;) Sleep(INFINITE);
}
