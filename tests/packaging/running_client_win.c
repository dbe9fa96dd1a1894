// Plays a running client for the installer's tests, through the client's single-instance mutex:
//   hold   holds the mutex until standard input closes;
//   probe  ends with code 3 when the mutex exists, 0 when it does not.
#include <windows.h>

static const wchar_t kMutex[] = L"com.pinecourt.quorvale-sim";

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance;
  (void)previous;
  (void)show;
  if (lstrcmpW(command_line, L"probe") == 0) {
    HANDLE existing = OpenMutexW(SYNCHRONIZE, FALSE, kMutex);
    if (!existing) return 0;
    CloseHandle(existing);
    return 3;
  }
  if (lstrcmpW(command_line, L"hold") != 0) return 2;
  HANDLE mutex = CreateMutexW(NULL, TRUE, kMutex);
  if (!mutex) return 1;
  char byte;
  DWORD read = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(input, &byte, 1, &read, NULL) && read > 0) {
  }
  CloseHandle(mutex);
  return 0;
}
