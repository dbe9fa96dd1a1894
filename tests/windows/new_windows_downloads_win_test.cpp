// New windows, links that leave the page and downloads in the Windows program, under Wine,
// against the fake WebView2 engine (fake_webview2/): popup windows of the program's own, the
// default handlers (recorded through the registry), and files in a Downloads folder of the
// test's own, with the host's notices as native windows above the view.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/recovery.h"
#include "fake_program.h"
#include "fake_webview2/protocol.h"
#include "platform/downloads.h"
#include "program_fixture.h"
#include "shell/win/downloads_win.h"
#include "shell/win/popup_win.h"
#include "shell/win/win_parts.h"
#include "win_test_util.h"

namespace qv::wintest {
namespace {

using json = nlohmann::json;

const std::string kServicePage = "https://127.0.0.1:8443/account";
const std::string kService = "https://127.0.0.1:8443";

std::wstring temp_dir() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  return temp;
}

std::string read_all(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::wstring& path, const std::string& content) {
  std::ofstream out(path.c_str(), std::ios::binary);
  out << content;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> files_in(const std::wstring& folder) {
  std::vector<std::wstring> out;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") out.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return out;
}

void remove_tree(const std::wstring& folder) {
  for (auto& name : files_in(folder)) {
    std::wstring path = folder + L"\\" + name;
    if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY)
      remove_tree(path);
    else
      DeleteFileW(path.c_str());
  }
  RemoveDirectoryW(folder.c_str());
}

std::wstring text_of(HWND w) {
  wchar_t text[1024] = {};
  GetWindowTextW(w, text, 1024);
  return text;
}

// A folder of the test's own, emptied before and removed after.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& stem)
      : path_(temp_dir() + stem + std::to_wstring(GetCurrentProcessId())) {
    remove_tree(path_);
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempFolder() { remove_tree(path_); }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// The user's Downloads folder pointed, for the test's time, at a folder of the test's own: the
// shell folder setting the system itself reads, so the program is the real, unmodified one.
class DownloadsFolderOverride {
 public:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr const wchar_t* kValue = L"{374DE290-123F-4565-9164-39C4925E467B}";
  explicit DownloadsFolderOverride(const std::wstring& folder) {
    wchar_t value[MAX_PATH * 2];
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, kKey, kValue,
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type_, value,
                     &size) == ERROR_SUCCESS)
      saved_ = value;
    set(folder, REG_EXPAND_SZ);
  }
  ~DownloadsFolderOverride() {
    if (saved_)
      set(*saved_, type_);
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, kValue);
  }

 private:
  static void set(const std::wstring& value, DWORD type) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, type, value.c_str(),
                    DWORD((value.size() + 1) * sizeof(wchar_t)));
  }
  std::optional<std::wstring> saved_;
  DWORD type_ = REG_EXPAND_SZ;
};

// The real program in the fake engine's folder, with the commands of downloads.
class Program : public wintest::Program {
 public:
  using wintest::Program::Program;
  std::optional<json> wait_for_id(const std::string& name, int id, int timeout_ms = 30000) const {
    return wait_for(name, id, timeout_ms);
  }
  // A new page load of `main` (a fresh allowance of downloads without a gesture).
  bool navigate(const std::string& url, int id) const {
    return send({{"op", "navigate"}, {"url", url}, {"user", false}, {"id", id}}) &&
           wait_for("navigation_completed", id).has_value();
  }
  bool download(int id, const std::string& name, const std::string& content,
                bool interrupt = false) const {
    return send({{"op", "download"},
                 {"id", id},
                 {"url", kService + "/export/" + std::to_string(id)},
                 {"name", name},
                 {"content", content},
                 {"interrupt", interrupt}});
  }
};

// The download notices and prompts on the main window: native strips, their text and buttons.
struct Strip {
  HWND hwnd = nullptr;
  std::wstring text;
  std::vector<std::pair<std::wstring, HWND>> buttons;
  HWND button(const std::wstring& label) const {
    for (auto& [text, b] : buttons)
      if (text == label) return b;
    return nullptr;
  }
};

std::vector<Strip> notices() {
  std::vector<Strip> out;
  HWND main = main_window();
  for (HWND s = main ? FindWindowExW(main, nullptr, shell::win::kDownloadNoticeClass, nullptr)
                     : nullptr;
       s; s = FindWindowExW(main, s, shell::win::kDownloadNoticeClass, nullptr)) {
    Strip strip;
    strip.hwnd = s;
    for (HWND c = GetWindow(s, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      wchar_t cls[64] = {};
      GetClassNameW(c, cls, 64);
      if (_wcsicmp(cls, L"Static") == 0) strip.text = text_of(c);
      if (_wcsicmp(cls, L"Button") == 0) strip.buttons.emplace_back(text_of(c), c);
    }
    out.push_back(strip);
  }
  return out;
}

std::optional<Strip> notice_with(const std::wstring& part) {
  for (auto& s : notices())
    if (s.text.find(part) != std::wstring::npos) return s;
  return std::nullopt;
}

// The notice with `part` in its text, once it is there (it follows its download's file).
std::optional<Strip> wait_notice(const std::wstring& part, int timeout_ms = 30000) {
  std::optional<Strip> found;
  wait_until([&] { return (found = notice_with(part)).has_value(); }, timeout_ms);
  return found;
}

void press(HWND button) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &result);
}

std::vector<HWND> popups() {
  std::vector<HWND> out;
  for (HWND w = FindWindowExW(nullptr, nullptr, shell::win::kPopupWindowClass, nullptr); w;
       w = FindWindowExW(nullptr, w, shell::win::kPopupWindowClass, nullptr))
    if (IsWindowVisible(w)) out.push_back(w);
  return out;
}

class LeavingThePageTest : public ProgramDesktopTest {
 protected:
  // Far from any input of an earlier test: a download now has no gesture.
  void quiet_input() { pump_for(1200); }
  TempFolder downloads_{L"qv-downloads-"};
  DownloadsFolderOverride override_{downloads_.path()};
};

TEST_F(LeavingThePageTest, OneDownloadWithoutAGesturePerPageTheRestWaitForTheUsersAnswer) {
  struct Case {
    const wchar_t* button;
    bool land;
  } cases[] = {{L"允许", true}, {L"拒绝", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(win::narrow(c.button));
    for (auto& name : files_in(downloads_.path()))
      DeleteFileW((downloads_.path() + L"\\" + name).c_str());
    Program program;
    ASSERT_TRUE(program.wait_ready());
    quiet_input();
    // A script-clicked a[download], an attachment, a blob and a top-level attachment.
    const std::vector<std::string> names = {"a.csv", "b.pdf", "c.txt", "d.xlsx"};
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(program.download(i + 1, names[i], "content " + names[i]));

    auto first = program.wait_for_id("download_decision", 1);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["handled"], true) << "never the engine's own download UI";
    // Held only while its file is made, off the UI thread; the user is not asked.
    EXPECT_EQ((*first)["deferred"], true);
    const std::wstring folder = downloads_.path();
    EXPECT_EQ((*first)["path"], win::narrow(folder + L"\\a.csv.part")) << first->dump();
    EXPECT_TRUE(wait_until([&] { return read_all(folder + L"\\a.csv") == "content a.csv"; }));

    // The rest wait for the host's question, a native strip above the view.
    std::optional<Strip> prompt;
    ASSERT_TRUE(wait_until([&] {
      prompt = notice_with(L"是否允许");
      return prompt && prompt->button(L"允许") && prompt->button(L"拒绝");
    }));
    EXPECT_NE(prompt->text.find(L"127.0.0.1:8443"), std::wstring::npos)
        << win::narrow(prompt->text);
    pump_for(500);
    EXPECT_EQ(program.events("download_decision").size(), 1u);
    EXPECT_FALSE(exists(folder + L"\\b.pdf"));

    press(prompt->button(c.button));
    for (int id = 2; id <= 4; ++id) {
      auto decision = program.wait_for_id("download_decision", id);
      ASSERT_TRUE(decision) << id;
      EXPECT_EQ((*decision)["deferred"], true);
      EXPECT_EQ((*decision)["cancelled"], !c.land) << decision->dump();
    }
    for (int i = 1; i < 4; ++i) {
      const std::wstring path = folder + L"\\" + win::wide(names[i]);
      if (c.land)
        EXPECT_TRUE(wait_until([&] { return read_all(path) == "content " + names[i]; }))
            << names[i];
      else
        EXPECT_FALSE(exists(path)) << names[i];
    }
    // Each landed file has its notice, with both buttons; nothing partial is left.
    auto done = wait_notice(L"已下载 “a.csv”");
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->button(L"打开") && done->button(L"打开所在文件夹"));
    EXPECT_TRUE(wait_until([&] { return !notice_with(L"是否允许"); }));
    for (auto& name : files_in(folder)) EXPECT_EQ(name.find(L".part"), std::wstring::npos);
  }
}

TEST_F(LeavingThePageTest, AForeignPageGetsOneDownloadWithoutAGesturePerWindowNotPerPageLoad) {
  const std::wstring folder = downloads_.path();
  Program program;
  ASSERT_TRUE(program.wait_ready());
  quiet_input();
  // A partner's page in main, by the service page's own link (it names itself).
  const std::string partner = "https://partner.example/report";
  auto go = [&](const std::string& url, const std::string& from, const char* kind, int id) {
    return program.send({{"op", "navigate"},
                         {"url", url},
                         {"user", false},
                         {"kind", kind},
                         {"headers", {{"Referer", from}}},
                         {"id", id}}) &&
           program.wait_for("navigation_completed", id).has_value();
  };
  ASSERT_TRUE(go(partner, kStartUrl, "new_document", 1));
  ASSERT_TRUE(program.download(2, "first.csv", "first"));
  EXPECT_TRUE(wait_until([&] { return read_all(folder + L"\\first.csv") == "first"; }));
  // It reloads itself and saves again, each load: those wait for the user.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(go(partner, partner, "reload", 10 + 2 * i));
    ASSERT_TRUE(program.download(11 + 2 * i, "again.csv", "again"));
  }
  std::optional<Strip> prompt;
  ASSERT_TRUE(wait_until([&] {
    prompt = notice_with(L"是否允许");
    return prompt && prompt->button(L"拒绝");
  }));
  EXPECT_NE(prompt->text.find(L"partner.example"), std::wstring::npos) << win::narrow(prompt->text);
  pump_for(500);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(program.wait_for("download_decision", 11 + 2 * i, 10));
  // 拒绝 holds for the partner's later loads in this window.
  press(prompt->button(L"拒绝"));
  ASSERT_TRUE(program.wait_for_id("download_decision", 15));
  ASSERT_TRUE(go(partner, partner, "reload", 20));
  ASSERT_TRUE(program.download(21, "more.csv", "more"));
  auto refused = program.wait_for_id("download_decision", 21);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["cancelled"], true);
  EXPECT_FALSE(exists(folder + L"\\again.csv"));
  // The service's own page again: its own allowance.
  ASSERT_TRUE(program.navigate(kServicePage, 30));
  ASSERT_TRUE(program.download(31, "own.csv", "own"));
  EXPECT_TRUE(wait_until([&] { return read_all(folder + L"\\own.csv") == "own"; }));
}

TEST_F(LeavingThePageTest, AFileAFrameLoadsIsTheFramesWhateverItsOrigin) {
  const std::wstring folder = downloads_.path();
  Program program;
  ASSERT_TRUE(program.wait_ready());
  quiet_input();
  struct Case {
    const char* name;
    std::vector<std::string> frames;  // what the page's frames navigate to, in order
    bool lands;
  } cases[] = {
      {"a frame of the service's own loads its attachment", {kService + "/files/1"}, true},
      {"a widget's frame loads the service's attachment",
       {"https://widget.example/chat", kService + "/files/2"},
       false},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    id += 10;
    ASSERT_TRUE(program.navigate(kServicePage + "?n=" + std::to_string(id), id));
    for (size_t i = 0; i < c.frames.size(); ++i) {
      ASSERT_TRUE(program.send(
          {{"op", "frame_navigate"}, {"url", c.frames[i]}, {"id", id + 1 + static_cast<int>(i)}}));
      ASSERT_TRUE(program.wait_for("frame_navigated", id + 1 + static_cast<int>(i)));
    }
    const std::string name = "attachment" + std::to_string(id) + ".pdf";
    ASSERT_TRUE(program.send({{"op", "download"},
                              {"id", id + 5},
                              {"url", c.frames.back()},
                              {"name", name},
                              {"content", "x"}}));
    auto decision = program.wait_for_id("download_decision", id + 5);
    ASSERT_TRUE(decision);
    EXPECT_EQ((*decision)["cancelled"], !c.lands);
    if (c.lands)
      EXPECT_TRUE(wait_until([&] { return exists(folder + L"\\" + win::wide(name)); }));
    else
      EXPECT_FALSE(exists(folder + L"\\" + win::wide(name)));
  }
}

TEST_F(LeavingThePageTest, DownloadsNeverReplaceAFileAndLandAsOneSafeFileInTheFolder) {
  const std::wstring folder = downloads_.path();
  write_file(folder + L"\\orders.xlsx", "the user's own");
  Program program;
  ASSERT_TRUE(program.wait_ready());
  quiet_input();
  struct Case {
    std::string suggested;  // as the engine names the file
    std::wstring lands_as;
  } cases[] = {
      {"orders.xlsx", L"orders (1).xlsx"},
      {"orders.xlsx", L"orders (2).xlsx"},
      {"..\\..\\报表 2024.txt", L"报表 2024.txt"},
      {"../evil/..", L"下载"},
      {"setup.exe", L"setup.exe"},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    ++id;
    // Each on a page load of its own: the first download without a gesture is the page's.
    ASSERT_TRUE(program.navigate(kServicePage, 100 + id));
    const std::string content = "bytes of download " + std::to_string(id);
    ASSERT_TRUE(program.download(id, c.suggested, content));
    EXPECT_TRUE(wait_until([&] { return read_all(folder + L"\\" + c.lands_as) == content; }))
        << win::narrow(c.lands_as);
  }
  EXPECT_EQ(read_all(folder + L"\\orders.xlsx"), "the user's own");
  // Nothing outside the folder.
  EXPECT_FALSE(exists(temp_dir() + L"报表 2024.txt"));
  EXPECT_EQ(files_in(folder).size(), 6u);
  // A program gets only its folder (the notice of the landed file, not the one while it ran).
  auto program_notice = wait_notice(L"已下载 “setup.exe”");
  ASSERT_TRUE(program_notice);
  EXPECT_TRUE(program_notice->button(L"打开所在文件夹"));
  EXPECT_FALSE(program_notice->button(L"打开")) << win::narrow(program_notice->text);
}

TEST_F(LeavingThePageTest, AnInterruptedDownloadLeavesNoFileAndSaysSo) {
  const std::wstring folder = downloads_.path();
  Program program;
  ASSERT_TRUE(program.wait_ready());
  quiet_input();
  HWND main = main_window();
  ASSERT_TRUE(program.download(1, "report.pdf", std::string(4096, 'x'), true));
  ASSERT_TRUE(program.wait_for("download_state",
                               [](const json& e) { return e["state"] == "interrupted"; }));
  auto failed = wait_notice(L"失败");
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->text.find(L"report.pdf"), std::wstring::npos) << win::narrow(failed->text);
  EXPECT_TRUE(failed->button(L"关闭"));
  EXPECT_TRUE(files_in(folder).empty()) << win::narrow(files_in(folder)[0]);

  // The notice is the host's own window above the view, which moves down for it; closing it
  // gives the room back.
  RECT strip;
  GetWindowRect(failed->hwnd, &strip);
  EXPECT_EQ(GetParent(failed->hwnd), main);
  const int height = strip.bottom - strip.top;
  ASSERT_GT(height, 0);
  auto bounds_top = [&] {
    auto all = program.events("bounds");
    return all.empty() ? -1 : all.back()["top"].get<int>();
  };
  EXPECT_TRUE(wait_until([&] { return bounds_top() == height; })) << bounds_top();
  press(failed->button(L"关闭"));
  EXPECT_TRUE(wait_until([&] { return !notice_with(L"失败") && bounds_top() == 0; }));
}

TEST_F(LeavingThePageTest, TheServicesOwnNewWindowsOpenAsPopupsSharingTheEnvironment) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  HWND main = main_window();
  ASSERT_TRUE(main);
  struct Case {
    const char* name;
    json request;
    std::optional<SIZE> client;  // none: the default size
  } cases[] = {
      {"target=_blank", {{"uri", kService + "/orders/7"}, {"user", true}}, std::nullopt},
      {"window.open after a request",
       {{"uri", kService + "/export/ready"}, {"user", false}, {"width", 640}, {"height", 480}},
       SIZE{640, 480}},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    user_input();
    json command = c.request;
    command["op"] = "new_window";
    command["id"] = id;
    ASSERT_TRUE(program.send(command));
    auto decision = program.wait_for_id("new_window_decision", id);
    ASSERT_TRUE(decision);
    EXPECT_EQ((*decision)["handled"], true);
    EXPECT_EQ((*decision)["deferred"], true);
    EXPECT_EQ((*decision)["new_window"], true);
    // A view of the same environment, not yet navigated: the engine fills it in, opener kept.
    EXPECT_EQ((*decision)["new_window_check"]["accepted"], true) << decision->dump();
    const int view = (*decision)["new_window_check"]["view"];
    EXPECT_TRUE(program.wait_for("navigation_completed",
                                 [&](const json& e) { return e["url"] == c.request["uri"]; }));
    std::vector<HWND> open;
    ASSERT_TRUE(wait_until([&] { return (open = popups()).size() == 1; }));
    HWND popup = open[0];
    RECT client;
    GetClientRect(popup, &client);
    const SIZE expected = c.client.value_or(SIZE{1024, 720});
    EXPECT_EQ(client.right, expected.cx);
    EXPECT_EQ(client.bottom, expected.cy);
    // Centred on main.
    RECT a, b;
    GetWindowRect(main, &a);
    GetWindowRect(popup, &b);
    EXPECT_NEAR((a.left + a.right) / 2, (b.left + b.right) / 2, 2);

    // Its title follows the page.
    ASSERT_TRUE(program.send({{"op", "title"}, {"view", view}, {"title", "订单 7"}}));
    EXPECT_TRUE(wait_until([&] { return text_of(popup) == L"订单 7"; }))
        << win::narrow(text_of(popup));

    // window.close() in the first, the close button in the second: gone for good, main stays.
    if (id == 1)
      ASSERT_TRUE(program.send({{"op", "window_close"}, {"view", view}}));
    else
      PostMessageW(popup, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(popup); }));
    EXPECT_TRUE(program.wait_for("controller_closed"));
    pump_for(300);
    EXPECT_TRUE(IsWindow(main));
    EXPECT_TRUE(program.process().running());
  }
}

TEST_F(LeavingThePageTest, APopupWhosePageFailsShowsTheErrorPageAndStopsOnceClosed) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  const std::string address = kService + "/orders/9";
  const std::string error_page = "qv://localhost/error.html#kind=unreachable";
  const std::string encoded = "&url=" + recovery::form_encode(address);
  auto is_error_page = [&](const json& e) {
    const std::string url = e.value("url", "");
    return e["success"] == true && url.starts_with(error_page) && url.find(encoded) != url.npos;
  };
  auto count = [&](const char* name, const std::function<bool(const json&)>& which) {
    auto all = program.events(name);
    return std::count_if(all.begin(), all.end(), which);
  };
  // A retry is a navigation to the address again, whether the host navigates or the error page
  // replaces itself.
  auto retries = [&] {
    return count("navigation_starting", [&](const json& e) { return e["url"] == address; });
  };
  auto error_pages = [&] { return count("navigation_completed", is_error_page); };
  for (bool close_at_once : {false, true}) {
    SCOPED_TRACE(close_at_once ? "closed on the error page" : "left open");
    const int id = close_at_once ? 2 : 1;
    // A gesture is input to the program's own window in front.
    ASSERT_TRUE(bring_to_front(main_window()));
    user_input();
    ASSERT_TRUE(program.send({{"op", "new_window"},
                              {"id", id},
                              {"uri", address},
                              {"user", true},
                              {"error", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT}}));
    auto decision = program.wait_for_id("new_window_decision", id);
    ASSERT_TRUE(decision);
    ASSERT_EQ((*decision)["new_window_check"]["accepted"], true) << decision->dump();
    std::vector<HWND> open;
    ASSERT_TRUE(wait_until([&] { return (open = popups()).size() == 1; }));
    ASSERT_TRUE(wait_until([&] { return error_pages() == id; }))
        << "the popup shows the error page";
    const auto before = retries();
    if (!close_at_once) {
      // Its retry is due 2 s later, as in main.
      EXPECT_TRUE(wait_until([&] { return retries() > before; }, 10000)) << "no retry";
      PostMessageW(open[0], WM_CLOSE, 0, 0);
      EXPECT_TRUE(wait_until([&] { return popups().empty(); }));
      continue;
    }
    PostMessageW(open[0], WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_until([&] { return popups().empty(); }));
    pump_for(5000);  // past its first two retries, had it kept its timer
    EXPECT_EQ(retries(), before) << "a closed popup never tries again";
  }
}

TEST_F(LeavingThePageTest, APopupOpenedForAFileGoesOnceTheDownloadHasIt) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  quiet_input();
  const std::string url = kService + "/export/orders.csv";
  ASSERT_TRUE(program.send(
      {{"op", "new_window"},
       {"id", 1},
       {"uri", url},
       {"user", false},
       {"download", {{"id", 2}, {"url", url}, {"name", "orders.csv"}, {"content", "1,2"}}}}));
  auto decision = program.wait_for_id("new_window_decision", 1);
  ASSERT_TRUE(decision);
  EXPECT_EQ((*decision)["new_window"], true);
  EXPECT_TRUE(wait_until([&] { return read_all(downloads_.path() + L"\\orders.csv") == "1,2"; }));
  EXPECT_TRUE(wait_until([] { return popups().empty(); }));
  EXPECT_TRUE(wait_notice(L"已下载 “orders.csv”")) << "the notice is main's";
  EXPECT_TRUE(program.process().running());
}

TEST_F(LeavingThePageTest, APopupWhoseDownloadEndsAfterThePopupWouldHaveClosedStillLands) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  quiet_input();
  const std::string url = kService + "/export/slow.csv";
  // The engine raises nothing more for a download whose view has closed: the popup must stay,
  // hidden, until the file is there.
  ASSERT_TRUE(program.send({{"op", "new_window"},
                            {"id", 1},
                            {"uri", url},
                            {"user", false},
                            {"download",
                             {{"id", 2},
                              {"url", url},
                              {"name", "slow.csv"},
                              {"content", "1,2,3,4"},
                              {"delay_ms", 2500}}}}));
  ASSERT_TRUE(program.wait_for_id("download_decision", 2));
  EXPECT_TRUE(wait_until([] { return popups().empty(); })) << "out of sight at once";
  auto state =
      program.wait_for("download_state", [](const json& e) { return e["state"] == "completed"; });
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["raised"], true) << "the popup's view was closed before the end";
  EXPECT_TRUE(wait_until([&] { return read_all(downloads_.path() + L"\\slow.csv") == "1,2,3,4"; }));
  EXPECT_TRUE(wait_notice(L"已下载 “slow.csv”"));
  EXPECT_EQ(files_in(downloads_.path()).size(), 1u);
  // Then the popup goes for good.
  EXPECT_TRUE(program.wait_for("controller_closed"));
  EXPECT_TRUE(program.process().running());
}

TEST_F(LeavingThePageTest, InterruptionsTheEngineMayResumeAreWatchedAndGivingUpCancels) {
  const std::wstring folder = downloads_.path();
  Program program;
  ASSERT_TRUE(program.wait_ready());
  quiet_input();
  struct Case {
    const char* name;
    int reason;                 // COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON
    std::optional<int> resume;  // ms until the engine resumes by itself
    const wchar_t* notice;      // what the notice says in the end
    bool cancel;                // the program gave up and told the engine
  } cases[] = {
      {"no-range.csv", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE, 1500,
       L"已下载 “no-range.csv”", false},
      {"hash.csv", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH, 1500,
       L"已下载 “hash.csv”", false},
      {"short.csv", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT, 1500,
       L"已下载 “short.csv”", false},
      {"network.csv", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED, std::nullopt,
       L"“network.csv” 失败：连接中断或服务器出错", true},
      {"full.csv", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE, std::nullopt,
       L"“full.csv” 失败：磁盘空间不足", true},
      {"denied.csv", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED, std::nullopt,
       L"“denied.csv” 失败：没有写入下载文件夹的权限", true},
      // Never resumed: given up after a while.
      {"stuck.csv", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE, std::nullopt,
       L"“stuck.csv” 失败", true},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    ASSERT_TRUE(program.navigate(kServicePage, 100 + id));
    json command = {{"op", "download"},
                    {"id", id},
                    {"url", kService + "/export/" + c.name},
                    {"name", c.name},
                    {"content", std::string("data of ") + c.name},
                    {"interrupt", true},
                    {"reason", c.reason}};
    if (c.resume) command["resume_ms"] = *c.resume;
    ASSERT_TRUE(program.send(command));
    EXPECT_TRUE(wait_notice(c.notice, 40000)) << win::narrow(c.notice);
    const std::string url = kService + "/export/" + c.name;
    auto cancels = [&] {
      size_t n = 0;
      for (auto& e : program.events("download_cancel_called")) n += e["url"] == url;
      return n;
    };
    EXPECT_EQ(cancels(), c.cancel ? 1u : 0u);
    const std::wstring final_path = folder + L"\\" + win::wide(c.name);
    EXPECT_EQ(exists(final_path), !c.cancel);
    if (!c.cancel) {
      EXPECT_EQ(read_all(final_path), std::string("data of ") + c.name);
    }
    EXPECT_FALSE(exists(final_path + L".part")) << "nothing partial is left";
  }
}

// A link to a file: the engine turns the navigation into the download and ends the navigation
// failed with CONNECTION_ABORTED, its DownloadStarting before or after that end (the runtime's
// tracker reports both). That is no failure: the page stays as it was, nothing reloads, no error
// page, the file lands. A connection of the service's that really aborts still gets the error
// page.
TEST_F(LeavingThePageTest, AFileLinkLeavesThePageAsItWasWhicheverOfItsEventsComesFirst) {
  const std::wstring folder = downloads_.path();
  for (const wchar_t* reading : {L"download_first", L"completed_first"}) {
    SCOPED_TRACE(win::narrow(reading));
    for (auto& name : files_in(folder)) DeleteFileW((folder + L"\\" + name).c_str());
    Program program(L"quorvale-desktop.exe", {{qv_fake::kDownloadNavigationVariable, reading}});
    ASSERT_TRUE(program.wait_ready());
    ASSERT_TRUE(program.navigate(kServicePage, 1));
    const size_t documents = program.events("content_loading").size();
    const std::string url = kService + "/export/orders.xlsx";
    user_input();
    ASSERT_TRUE(program.send(
        {{"op", "navigate"},
         {"id", 2},
         {"url", url},
         {"user", true},
         {"download", {{"id", 3}, {"name", "orders.xlsx"}, {"content", "the orders"}}}}));
    auto ended = program.wait_for_id("navigation_completed", 2);
    ASSERT_TRUE(ended);
    EXPECT_EQ((*ended)["success"], false);
    EXPECT_EQ((*ended)["error"], COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    EXPECT_TRUE(wait_until([&] { return read_all(folder + L"\\orders.xlsx") == "the orders"; }));
    EXPECT_TRUE(wait_notice(L"已下载 “orders.xlsx”"));
    pump_for(2500);  // past the program's wait for a download that comes late
    EXPECT_EQ(program.events("content_loading").size(), documents) << "the page was replaced";
    for (auto& e : program.events("navigate"))
      EXPECT_EQ(e.value("url", "").find("error.html"), std::string::npos) << e.dump();
    EXPECT_TRUE(program.events("reload").empty());
    EXPECT_TRUE(program.events("location_replace").empty());

    ASSERT_TRUE(program.send({{"op", "navigate"},
                              {"id", 4},
                              {"url", kService + "/orders"},
                              {"user", true},
                              {"error", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED}}));
    EXPECT_TRUE(program.wait_for(
        "navigate",
        [](const json& e) { return e.value("url", "").starts_with("qv://localhost/error.html"); },
        15000))
        << "an aborted connection without a download is a failure";
  }
}

// After a view closes "most methods will fail", and a lost browser process takes every download
// with it: a download whose engine let go of it ends, says why, offers 重试 (its address answers
// with an attachment, so fetching it again downloads it and leaves the page), and leaves no
// partial file. Each reading of the fake: a closed view's methods fail, or go on answering.
TEST_F(LeavingThePageTest, ADownloadWhoseEngineLetGoEndsWithItsCauseAndNoPartialFile) {
  const std::wstring folder = downloads_.path();
  struct Case {
    const char* name;
    const wchar_t* reading;  // kClosedDownloadVariable
    bool lose_browser;       // else: the popup it runs in is closed
  } cases[] = {
      {"a closed popup, its state unreadable", L"fail", false},
      {"the browser process lost, the state unreadable", L"fail", true},
      {"the browser process lost, the state still 'running'", L"answer", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& name : files_in(folder)) DeleteFileW((folder + L"\\" + name).c_str());
    Program program(L"quorvale-desktop.exe", {{qv_fake::kClosedDownloadVariable, c.reading}});
    ASSERT_TRUE(program.wait_ready());
    ASSERT_TRUE(program.navigate(kServicePage, 1));
    json download = {{"op", "download"},
                     {"id", 10},
                     {"url", kService + "/export/big.csv"},
                     {"name", "big.csv"},
                     {"content", std::string(4096, 'b')},
                     {"delay_ms", 120000},
                     {"disposition", "attachment; filename=big.csv"}};
    HWND popup = nullptr;
    if (!c.lose_browser) {
      ASSERT_TRUE(bring_to_front(main_window()));
      user_input();
      ASSERT_TRUE(program.send(
          {{"op", "new_window"}, {"id", 2}, {"uri", kService + "/orders/7"}, {"user", true}}));
      auto decision = program.wait_for_id("new_window_decision", 2);
      ASSERT_TRUE(decision);
      download["view"] = (*decision)["new_window_check"]["view"];
      ASSERT_TRUE(program.wait_for("navigation_completed", [](const json& e) {
        return e["url"] == kService + "/orders/7";
      }));
      std::vector<HWND> open;
      ASSERT_TRUE(wait_until([&] { return (open = popups()).size() == 1; }));
      popup = open[0];
    }
    user_input();
    ASSERT_TRUE(program.send(download));
    ASSERT_TRUE(wait_notice(L"正在下载 “big.csv”"));
    ASSERT_TRUE(wait_until([&] { return exists(folder + L"\\big.csv.part"); }));

    if (popup)
      PostMessageW(popup, WM_CLOSE, 0, 0);
    else
      ASSERT_TRUE(program.send({{"op", "process_failed"},
                                {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
                                {"id", 3}}));
    auto failed = wait_notice(L"浏览器组件中止了下载");
    ASSERT_TRUE(failed) << "still: " << (notices().empty() ? "" : win::narrow(notices()[0].text));
    EXPECT_NE(failed->text.find(L"big.csv"), std::wstring::npos) << win::narrow(failed->text);
    EXPECT_TRUE(failed->button(L"重试"));
    EXPECT_FALSE(notice_with(L"正在下载"));
    EXPECT_TRUE(wait_until([&] { return files_in(folder).empty(); }))
        << win::narrow(files_in(folder)[0]);

    // 重试, once the window shows its page again: the file, whole.
    if (c.lose_browser)
      ASSERT_TRUE(program.wait_for("navigation_completed", [](const json& e) {
        return e["url"] == kServicePage && e["id"].is_null();
      }));
    pump_for(700);  // a strip takes no press in its first moments
    press(failed->button(L"重试"));
    EXPECT_TRUE(
        wait_until([&] { return read_all(folder + L"\\big.csv") == std::string(4096, 'b'); }));
    EXPECT_TRUE(wait_notice(L"已下载 “big.csv”"));
    EXPECT_TRUE(program.process().running());
  }
}

// Quitting while a download runs, or waits to be resumed: nothing partial stays in the folder.
TEST_F(LeavingThePageTest, QuittingLeavesNoPartialFileBehind) {
  const std::wstring folder = downloads_.path();
  Program program;
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(program.navigate(kServicePage, 1));
  user_input();
  ASSERT_TRUE(program.send({{"op", "download"},
                            {"id", 2},
                            {"url", kService + "/export/slow.csv"},
                            {"name", "slow.csv"},
                            {"content", std::string(4096, 's')},
                            {"delay_ms", 120000}}));
  user_input();
  ASSERT_TRUE(program.send({{"op", "download"},
                            {"id", 3},
                            {"url", kService + "/export/broken.csv"},
                            {"name", "broken.csv"},
                            {"content", std::string(4096, 'b')},
                            {"interrupt", true},
                            {"resumable", true}}));
  ASSERT_TRUE(wait_notice(L"中断"));
  ASSERT_TRUE(wait_until([&] { return exists(folder + L"\\slow.csv.part"); }));
  EXPECT_TRUE(exists(folder + L"\\broken.csv.part"));
  HWND tray = tray_window();
  ASSERT_TRUE(tray);
  choose_quit(tray);
  EXPECT_EQ(program.process().wait(30000), std::optional<DWORD>(0));
  EXPECT_TRUE(files_in(folder).empty()) << win::narrow(files_in(folder)[0]);
}

// A broken connection the engine can go on from: the partial data stays until the user decides.
// 重试 resumes it from where it stopped; 关闭 lets it go, and nothing of it stays.
TEST_F(LeavingThePageTest, ABrokenConnectionIsResumedByRetryOrLetGoByClose) {
  const std::wstring folder = downloads_.path();
  Program program;
  ASSERT_TRUE(program.wait_ready());
  struct Case {
    const wchar_t* button;
    bool lands;
  } cases[] = {{L"重试", true}, {L"关闭", false}};
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(win::narrow(c.button));
    ++id;
    ASSERT_TRUE(program.navigate(kServicePage, 100 + id));
    const std::string name = "long-" + std::to_string(id) + ".csv";
    const std::string url = kService + "/export/" + name;
    const std::wstring path = folder + L"\\" + win::wide(name);
    ASSERT_TRUE(program.send({{"op", "download"},
                              {"id", id},
                              {"url", url},
                              {"name", name},
                              {"content", "0123456789"},
                              {"interrupt", true},
                              {"resumable", true}}));
    auto paused = wait_notice(L"中断");
    ASSERT_TRUE(paused);
    EXPECT_NE(paused->text.find(win::wide(name)), std::wstring::npos);
    ASSERT_TRUE(paused->button(L"重试"));
    ASSERT_TRUE(paused->button(L"关闭"));
    EXPECT_TRUE(exists(path + L".part")) << "the data to go on from";
    EXPECT_TRUE(program.events("download_cancel_called").empty()) << "given up at once";
    pump_for(700);  // a strip takes no press in its first moments
    press(paused->button(c.button));
    if (c.lands) {
      EXPECT_TRUE(wait_until([&] { return read_all(path) == "0123456789"; }));
      EXPECT_TRUE(program.wait_for("download_resumed"));
    } else {
      EXPECT_TRUE(wait_until([&] { return !exists(path + L".part"); }));
      EXPECT_FALSE(exists(path));
      EXPECT_TRUE(wait_until([&] { return program.events("download_cancel_called").size() == 1; }));
    }
    EXPECT_TRUE(wait_until([&] { return !notice_with(L"中断"); }));
    EXPECT_FALSE(exists(path + L".part"));
  }
}

TEST_F(LeavingThePageTest, NamesAreSafeAndCaseTwinsStartedTogetherGetFilesOfTheirOwn) {
  const std::wstring folder = downloads_.path();
  Program program;
  ASSERT_TRUE(program.wait_ready());
  // (the suggested name, where it lands: the case twins in any order, as their moves race)
  struct Case {
    std::string suggested;
    std::wstring lands_as;
  } cases[] = {
      {"Report.pdf", L""},
      {"report.pdf", L""},
      {"REPORT.PDF", L""},
      {"invoice\u202Etxt.exe", L"invoicetxt.exe"},
      {"a\u200Bb\u2066c\u2069\uFEFF.txt", L"abc.txt"},
      {"COM\u00B9.txt", L"_COM\u00B9.txt"},
      {"lpt\u00B3", L"_lpt\u00B3"},
  };
  // All at once, each slow: every one of them runs while the others do. Each on the user's
  // input, so that none waits for the question.
  int id = 0;
  for (const auto& c : cases) {
    user_input();
    ASSERT_TRUE(program.send({{"op", "download"},
                              {"id", ++id},
                              {"url", kService + "/export/" + std::to_string(id)},
                              {"name", c.suggested},
                              {"content", "bytes of " + std::to_string(id)},
                              {"delay_ms", 1500}}));
  }
  EXPECT_TRUE(wait_until([&] {
    size_t done = 0;
    for (auto& name : files_in(folder)) done += name.find(L".part") == std::wstring::npos;
    return done == std::size(cases);
  })) << files_in(folder).size();
  id = 0;
  std::set<std::string> twins;
  for (const auto& c : cases) {
    ++id;
    SCOPED_TRACE(c.suggested);
    if (!c.lands_as.empty()) {
      EXPECT_EQ(read_all(folder + L"\\" + c.lands_as), "bytes of " + std::to_string(id));
      continue;
    }
    // Each twin's bytes whole, in a file of its own.
    for (const wchar_t* name : {L"report.pdf", L"report (1).pdf", L"report (2).pdf"})
      if (read_all(folder + L"\\" + name) == "bytes of " + std::to_string(id))
        twins.insert(win::narrow(name));
  }
  EXPECT_EQ(twins.size(), 3u);
  EXPECT_EQ(files_in(folder).size(), std::size(cases));
}

TEST_F(LeavingThePageTest, ForeignLinksGoToTheBrowserOncePerGestureAndScriptsGetOnePopup) {
  RecordingHandler https(L"https");
  Program program;
  ASSERT_TRUE(program.wait_ready());
  auto decided = [&](int id) { return program.wait_for_id("new_window_decision", id); };

  // Without a gesture: nothing.
  ASSERT_TRUE(program.send(
      {{"op", "new_window"}, {"id", 1}, {"uri", "https://example.com/quiet"}, {"user", false}}));
  ASSERT_TRUE(decided(1));
  // One click whose handler asks for three links of another origin and five windows of the
  // service: one launch, one popup.
  user_input();
  int id = 10;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(program.send({{"op", "new_window"},
                              {"id", ++id},
                              {"uri", "https://example.com/link-" + std::to_string(i)},
                              {"user", true}}));
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(program.send({{"op", "new_window"},
                              {"id", ++id},
                              {"uri", kService + "/window-" + std::to_string(i)},
                              {"user", true},
                              {"width", 500},
                              {"height", 400}}));
  for (int i = 11; i <= id; ++i) ASSERT_TRUE(decided(i)) << i;
  EXPECT_TRUE(wait_until([&] { return !https.opened().empty(); }));
  EXPECT_TRUE(wait_until([&] { return popups().size() == 1; }));
  pump_for(1500);
  EXPECT_EQ(https.opened(), std::vector<std::string>{"https://example.com/link-0"});
  EXPECT_EQ(popups().size(), 1u);
  EXPECT_EQ(program.events("new_window_put").size(), 1u);

  // The next click, in main, is a gesture of its own (input counts only in the program's own
  // window in front).
  ASSERT_TRUE(bring_to_front(main_window()));
  user_input();
  ASSERT_TRUE(program.send(
      {{"op", "new_window"}, {"id", 30}, {"uri", "https://example.com/next"}, {"user", true}}));
  ASSERT_TRUE(decided(30));
  EXPECT_TRUE(wait_until([&] { return https.opened().size() == 2; }));
  EXPECT_EQ(https.opened().back(), "https://example.com/next");
}

TEST_F(LeavingThePageTest, MailtoClicksGoToTheMailProgramAndThePageStays) {
  RecordingHandler mailto(L"mailto");
  Program program;
  ASSERT_TRUE(program.wait_ready());
  user_input();
  ASSERT_TRUE(program.send(
      {{"op", "navigate"}, {"id", 1}, {"url", "mailto:help@example.com"}, {"user", true}}));
  auto starting = program.wait_for_id("navigation_starting", 1);
  ASSERT_TRUE(starting);
  EXPECT_EQ((*starting)["cancelled"], true);
  EXPECT_TRUE(wait_until([&] { return !mailto.opened().empty(); }));
  EXPECT_EQ(mailto.opened(), std::vector<std::string>{"mailto:help@example.com"});
  EXPECT_TRUE(program.events("content_loading").size() == 1u) << "the page is still the first";

  // The engine's own hand-over to another program, in the same gesture: taken from it, and not
  // launched a second time.
  ASSERT_TRUE(program.send(
      {{"op", "external_uri"}, {"id", 2}, {"uri", "mailto:b@example.com"}, {"user", true}}));
  auto external = program.wait_for_id("external_uri_decision", 2);
  ASSERT_TRUE(external);
  EXPECT_EQ((*external)["cancelled"], true);
  // Without a gesture: nothing at all.
  ASSERT_TRUE(program.send(
      {{"op", "navigate"}, {"id", 3}, {"url", "mailto:c@example.com"}, {"user", false}}));
  ASSERT_TRUE(program.wait_for_id("navigation_starting", 3));
  pump_for(1500);
  EXPECT_EQ(mailto.opened().size(), 1u);
}

// The platform's file moves, on the real file system.
// A quit asks a page that wants to be asked before it is left, under either reading of the order
// of its question and NavigationStarting: the window comes forward with the host's question, a
// user who stays keeps the program, one who leaves ends it with 0. 退出 and the session's end ask
// alike.
TEST_F(LeavingThePageTest, QuitAsksAPageWithTypedWorkAndKeepsTheProgramUntilItLetsGo) {
  for (const wchar_t* order : {L"", L"after_starting"}) {
    SCOPED_TRACE(win::narrow(order));
    Program program(L"quorvale-desktop.exe", {{qv_fake::kBeforeUnloadOrderVariable, order}});
    ASSERT_TRUE(program.wait_ready());
    HWND main = main_window();
    ASSERT_TRUE(main && tray_window());
    EXPECT_TRUE(program.wait_for("setting", [](const json& e) {
      return e["name"] == "AreDefaultScriptDialogsEnabled" && e["value"] == false;
    }));
    ASSERT_TRUE(program.send({{"op", "before_unload"}, {"asks", true}, {"id", 1}}));
    ASSERT_TRUE(program.wait_for("before_unload_set", 1));
    PostMessageW(main, WM_CLOSE, 0, 0);  // to the tray, as at the end of a day
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }));

    for (const bool leave : {false, true}) {
      SCOPED_TRACE(leave ? "leave" : "stay");
      if (!leave) {
        choose_quit(tray_window());
      } else {
        // The session's end asks the same way; the system is told to wait meanwhile.
        DWORD_PTR answer = 1;
        EXPECT_TRUE(SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                        SMTO_ABORTIFHUNG, 10000, &answer));
        EXPECT_EQ(answer, 0u);
      }
      Dialog box;
      ASSERT_TRUE(wait_until(
          [&] { return (box = find_message_box(program.process().id(), true)).window; }));
      EXPECT_EQ(box.title, kTitle);
      EXPECT_NE(box.text.find(L"要离开此页面吗？"), std::wstring::npos) << win::narrow(box.text);
      EXPECT_TRUE(IsWindowVisible(main)) << "the window came forward with the question";
      EXPECT_TRUE(program.process().running());
      PostMessageW(box.window, WM_COMMAND, leave ? IDOK : IDCANCEL, 0);
      if (!leave) {
        ASSERT_TRUE(program.wait_for("before_unload_answered",
                                     [](const json& e) { return e["left"] == false; }));
        pump_for(500);
        EXPECT_TRUE(program.process().running()) << "staying keeps the program";
        EXPECT_TRUE(IsWindow(main));
      }
    }
    EXPECT_EQ(program.process().wait(30000), std::optional<DWORD>(0));
  }
}

// The page's own dialogs are the host's, titled with the product's name; a site other than the
// service is named in the text.
TEST_F(LeavingThePageTest, ScriptDialogsAreTitledWithTheProductAndNameAForeignSite) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  struct Case {
    const char* name;
    int kind;
    std::string uri;
    bool names_site;
    WPARAM answer;
    bool accepted;
  } cases[] = {
      {"the service's confirm", COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, kService + "/orders/7",
       false, IDOK, true},
      {"another site's alert", COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT, "https://ads.example/x", true,
       IDOK, false},
      {"a cancelled confirm", COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, kService + "/orders/7",
       false, IDCANCEL, false},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    ASSERT_TRUE(program.send({{"op", "script_dialog"},
                              {"kind", c.kind},
                              {"uri", c.uri},
                              {"message", "保存这份订单？"},
                              {"id", id}}));
    Dialog box;
    ASSERT_TRUE(
        wait_until([&] { return (box = find_message_box(program.process().id(), true)).window; }));
    EXPECT_EQ(box.title, kTitle);
    EXPECT_NE(box.text.find(L"保存这份订单？"), std::wstring::npos);
    EXPECT_EQ(box.text.find(L"ads.example") != std::wstring::npos, c.names_site)
        << win::narrow(box.text);
    PostMessageW(box.window, WM_COMMAND, c.answer, 0);
    auto answered = program.wait_for_id("script_dialog_answered", id);
    ASSERT_TRUE(answered);
    EXPECT_EQ((*answered)["accepted"], c.accepted);
    ASSERT_TRUE(wait_until([&] { return !IsWindow(box.window); }));
  }
}

// Ctrl+W closes a popup as its close button does and sends `main` to the tray; F11 toggles full
// screen; Alt+Left is left to the engine's own history keys, which the program keeps on.
TEST_F(LeavingThePageTest, WindowKeysCloseToggleFullScreenAndLeaveHistoryToTheEngine) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  HWND main = main_window();
  ASSERT_TRUE(main);
  EXPECT_TRUE(program.wait_for("setting", [](const json& e) {
    return e["name"] == "AreBrowserAcceleratorKeysEnabled" && e["value"] == true;
  }));
  auto key = [&](int id, int view, UINT vk, bool ctrl, bool alt = false) {
    EXPECT_TRUE(program.send({{"op", "accelerator"},
                              {"key", vk},
                              {"kind", alt ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN
                                           : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN},
                              {"ctrl", ctrl},
                              {"alt", alt},
                              {"view", view},
                              {"id", id}}));
    auto pressed = program.wait_for("accelerator_key", id);
    return pressed ? *pressed : json();
  };

  user_input();
  ASSERT_TRUE(program.send(
      {{"op", "new_window"}, {"uri", kService + "/orders/7"}, {"user", true}, {"id", 1}}));
  auto decision = program.wait_for_id("new_window_decision", 1);
  ASSERT_TRUE(decision);
  const int view = (*decision)["new_window_check"]["view"];
  std::vector<HWND> open;
  ASSERT_TRUE(wait_until([&] { return (open = popups()).size() == 1; }));
  EXPECT_EQ(key(2, view, 'W', true)["handled"], true);
  EXPECT_TRUE(wait_until([&] { return !IsWindow(open[0]); })) << "Ctrl+W closes the popup";
  EXPECT_TRUE(IsWindowVisible(main));

  EXPECT_EQ(key(3, 0, VK_F11, false)["handled"], true);
  EXPECT_TRUE(wait_until([&] { return (GetWindowLongPtrW(main, GWL_STYLE) & WS_CAPTION) == 0; }))
      << "F11 to full screen";
  key(4, 0, VK_F11, false);
  EXPECT_TRUE(wait_until([&] { return (GetWindowLongPtrW(main, GWL_STYLE) & WS_CAPTION) != 0; }))
      << "F11 back";

  const json back = key(5, 0, VK_LEFT, false, true);
  EXPECT_EQ(back["handled"], false);
  EXPECT_EQ(back["browser_action"], "back");

  EXPECT_EQ(key(6, 0, 'W', true)["handled"], true);
  EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(main); }))
      << "Ctrl+W sends main to the tray";
  pump_for(300);
  EXPECT_TRUE(program.process().running());
}

TEST(DownloadsWin, FinishedFilesTakeAFreeNameAndNeverReplaceOne) {
  TempFolder folder(L"qv-moves-");
  const std::string dir = win::narrow(folder.path());
  write_file(folder.path() + L"\\data.csv", "old");
  write_file(folder.path() + L"\\data (1).csv", "older");
  for (int i = 0; i < 2; ++i) {
    const std::wstring part = folder.path() + L"\\incoming" + std::to_wstring(i) + L".part";
    write_file(part, "new " + std::to_string(i));
    auto placed = platform::move_without_replacing(win::narrow(part), dir, "data.csv");
    ASSERT_TRUE(placed) << placed.error().message;
    EXPECT_EQ(*placed, dir + "\\data (" + std::to_string(i + 2) + ").csv");
    EXPECT_EQ(read_all(win::wide(*placed)), "new " + std::to_string(i));
    EXPECT_FALSE(exists(part));
  }
  EXPECT_EQ(read_all(folder.path() + L"\\data.csv"), "old");
  EXPECT_EQ(read_all(folder.path() + L"\\data (1).csv"), "older");
  // A new file is made only under a free name; a case twin is the same name here.
  auto files = platform::make_download_files();
  for (const char* taken : {"data.csv", "DATA.CSV", "Data (1).Csv"})
    EXPECT_TRUE(files->create_new(dir, taken).taken) << taken;
  EXPECT_EQ(read_all(folder.path() + L"\\data.csv"), "old");
  auto made = files->create_new(dir, "other.csv");
  EXPECT_FALSE(made.taken || made.problem);
  EXPECT_TRUE(exists(folder.path() + L"\\other.csv"));
  // Problems end a step with their cause.
  EXPECT_EQ(files->create_new(dir + "\\no-such-folder", "a.csv").problem,
            FileProblem::kFolderMissing);
  // Windows answers a name over 255 characters as too long; Wine as a missing path. Either is
  // a problem that ends the search, never a taken name.
  auto too_long = files->create_new(dir, std::string(300, 'n') + ".csv");
  EXPECT_FALSE(too_long.taken);
  EXPECT_TRUE(too_long.problem == FileProblem::kNameTooLong ||
              too_long.problem == FileProblem::kFolderMissing);
  // A move that cannot be made says so and keeps the file.
  auto missing = platform::move_without_replacing(dir + "\\nothing.part", dir, "x.csv");
  EXPECT_FALSE(missing);
}

TEST(DownloadsWin, TheDownloadsFolderIsTheSystemsAndMadeWhenMissing) {
  TempFolder parent(L"qv-folder-");
  const std::wstring wanted = parent.path() + L"\\下载";
  {
    DownloadsFolderOverride override(wanted);
    EXPECT_EQ(platform::downloads_folder(), win::narrow(wanted));
    EXPECT_TRUE(GetFileAttributesW(wanted.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  }
  {
    // A folder that cannot be had: the profile instead.
    DownloadsFolderOverride override(L"Q:\\no-such-drive\\Downloads");
    const wchar_t* profile = _wgetenv(L"USERPROFILE");
    ASSERT_TRUE(profile);
    EXPECT_EQ(platform::downloads_folder(), win::narrow(profile));
  }
}

}  // namespace
}  // namespace qv::wintest
