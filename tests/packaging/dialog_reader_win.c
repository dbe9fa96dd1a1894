/* Reads the dialogs (window class #32770: message boxes, the installer's pages) on Wine's desktop
 * for the installer tests: waits up to <timeout ms> for the first one, gives the others half a
 * second more, then writes one line per dialog to <out file>, its title and its message text
 * (static control 0xFFFF, empty for a page) as UTF-8, separated by a tab. Exit code 0 when a
 * dialog was found, 1 when none appeared, 2 on bad arguments. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

static FILE *out;
static int found;

static void write_utf8(const wchar_t *text) {
  char buffer[8192];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof(buffer), NULL, NULL);
  if (n > 0) fputs(buffer, out);
}

static BOOL CALLBACK visit(HWND window, LPARAM write) {
  wchar_t cls[16] = {0}, title[1024] = {0}, text[4096] = {0};
  GetClassNameW(window, cls, 16);
  if (lstrcmpW(cls, L"#32770") != 0) return TRUE;
  found = 1;
  if (!write) return TRUE;
  GetWindowTextW(window, title, 1024);
  GetDlgItemTextW(window, 0xFFFF, text, 4096);
  for (wchar_t *c = text; *c; ++c)
    if (*c == L'\r' || *c == L'\n') *c = L' ';
  write_utf8(title);
  fputc('\t', out);
  write_utf8(text);
  fputc('\n', out);
  return TRUE;
}

int wmain(int argc, wchar_t **argv) {
  if (argc != 3) return 2;
  int timeout = _wtoi(argv[2]);
  for (int waited = 0; !found && waited < timeout; waited += 100) {
    EnumWindows(visit, 0);
    if (!found) Sleep(100);
  }
  if (!found) return 1;
  Sleep(500);
  out = _wfopen(argv[1], L"wb");
  if (!out) return 2;
  EnumWindows(visit, 1);
  fclose(out);
  return 0;
}
