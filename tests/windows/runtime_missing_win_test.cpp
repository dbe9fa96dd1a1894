// The Windows program with the real WebView2Loader.dll beside it and no WebView2 Runtime on the
// machine (none can be installed under Wine): it says so in a message box, then ends like every
// failed start-up, with one line on stderr and exit code 101.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/win_owners.h"
#include "platform/win_strings.h"
#include "win_test_util.h"

namespace qv::wintest {
namespace {

TEST(RuntimeMissing, MessageBoxSaysWhatIsNeededThenTheProgramEndsWith101) {
  const std::wstring program = windows_path(QV_PROGRAM);
  const std::wstring folder = program.substr(0, program.find_last_of(L'\\'));
  ASSERT_NE(GetFileAttributesW((folder + L"\\WebView2Loader.dll").c_str()), INVALID_FILE_ATTRIBUTES)
      << "the real loader is not beside the program";

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring err_path = std::wstring(temp) + L"qv-runtime-missing-" +
                                std::to_wstring(GetCurrentProcessId()) + L".txt";
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  win::OwnedFile err(CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(err);

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = err.get();
  PROCESS_INFORMATION pi{};
  std::wstring line = L"\"" + program + L"\"";
  // Started from another folder: the program finds its loader beside itself, not here.
  ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, temp,
                             &si, &pi));
  err.reset();  // the program has its own copy
  win::OwnedHandle process(pi.hProcess), thread(pi.hThread);

  Dialog dialog;
  // The box exists a moment before its text does.
  EXPECT_TRUE(wait_until(
      [&] {
        dialog = find_message_box(pi.dwProcessId);
        return dialog.window && !dialog.text.empty() && !dialog.title.empty();
      },
      60000))
      << "no message box appeared";
  EXPECT_EQ(dialog.title, L"栖禾小筑");
  EXPECT_NE(dialog.text.find(L"WebView2 Runtime"), std::wstring::npos) << win::narrow(dialog.text);
  EXPECT_NE(dialog.text.find(L"需要"), std::wstring::npos) << win::narrow(dialog.text);
  EXPECT_NE(dialog.text.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"),
            std::wstring::npos)
      << win::narrow(dialog.text);
  // The program waits for the user: still running while the box is up.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  if (dialog.window) PostMessageW(dialog.window, WM_COMMAND, IDOK, 0);

  DWORD code = 0;
  bool ended =
      wait_until([&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }, 30000);
  if (!ended) TerminateProcess(pi.hProcess, 1);
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_TRUE(ended);
  EXPECT_EQ(code, 101u);

  std::ifstream in(err_path.c_str(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  DeleteFileW(err_path.c_str());
  std::string out = text.str();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;  // exactly one line
  EXPECT_NE(out.find("error while running the application setup: "), std::string::npos) << out;
  EXPECT_NE(out.find("WebView2"), std::string::npos) << out;
}

}  // namespace
}  // namespace qv::wintest
