#include "core/downloads.h"

#include <gtest/gtest.h>

#include <set>

namespace qv {
namespace {

TEST(DownloadName, Sanitising) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"orders.xlsx", "orders.xlsx"},
           {"季度报表 2024.xlsx", "季度报表 2024.xlsx"},
           {"../../etc/passwd", "_.._etc_passwd"},
           {"/etc/cron.d/x", "_etc_cron.d_x"},
           {"..\\..\\boot.ini", "_.._boot.ini"},
           {".bashrc", "bashrc"},
           {"...", "下载"},
           {"", "下载"},
           {" . ", "下载"},
           {"a\nb\r\tc\x01.txt", "abc.txt"},
           {"a\xc2\x85z", "az"},  // C1 control
           {"bad\xff\xfeutf8.txt", "bad__utf8.txt"},
           {"\xe6\x8a", "__"},  // a character cut short
           {"what?<>|\":*.csv", "what_______.csv"},
           {"name. . ", "name"},
           {"CON", "_CON"},
           {"nul.txt", "_nul.txt"},
           {"com1.log", "_com1.log"},
           {"console.txt", "console.txt"},
       })
    EXPECT_EQ(sanitize_download_name(c.in), c.out) << c.in;

  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "报";  // 300 bytes
  std::string cut = sanitize_download_name(long_name + ".xlsx");
  EXPECT_LE(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with("报.xlsx")) << cut;
  EXPECT_EQ((cut.size() - 5) % 3, 0u) << "cut inside a character";
}

TEST(DownloadName, FreeNamesNeverClaimATakenOne) {
  std::set<std::string> folder{"orders.xlsx", "orders (1).xlsx", "archive.tar.gz", "README",
                               ".hidden"};
  auto taken = [&](const std::string& n) { return folder.count(n) > 0; };
  EXPECT_EQ(free_download_name("new.xlsx", taken), "new.xlsx");
  EXPECT_EQ(free_download_name("orders.xlsx", taken), "orders (2).xlsx");
  EXPECT_EQ(free_download_name("archive.tar.gz", taken), "archive (1).tar.gz");
  EXPECT_EQ(free_download_name("README", taken), "README (1)");
  std::string long_name(196, 'a');
  folder.insert(long_name + ".txt");
  std::string next = free_download_name(long_name + ".txt", taken);
  EXPECT_LE(next.size(), 200u);
  EXPECT_TRUE(next.ends_with(" (1).txt")) << next;
}

TEST(DownloadName, ProgramsGetOnlyTheirFolder) {
  for (const char* name :
       {"setup.exe", "SETUP.EXE", "run.sh", "app.desktop", "x.lnk", "a.bat", "a.ps1", "a.msi",
        "a.AppImage", "tool.jar", "a.vbs", "a.url", "trailing.exe. "})
    EXPECT_TRUE(runs_as_program(name)) << name;
  for (const char* name : {"orders.xlsx", "报表.pdf", "README", "notes.txt", "photo.jpg",
                           "archive.tar.gz", "exe", "sh.txt"})
    EXPECT_FALSE(runs_as_program(name)) << name;
}

TEST(DownloadAdmission, OneWithoutAGesturePerPageLoad) {
  const std::string page = "https://svc.example/workbench";
  PageDownloads load;
  EXPECT_EQ(load.admit({false, false, "https://svc.example/export", page}),
            DownloadVerdict::kStart);
  EXPECT_EQ(load.admit({false, false, "https://svc.example/export", page}), DownloadVerdict::kAsk);
  EXPECT_EQ(load.admit({false, true, "https://svc.example/in-frame", page}), DownloadVerdict::kAsk);
  EXPECT_EQ(load.admit({false, false, "blob:https://svc.example/1", page}), DownloadVerdict::kAsk);
  EXPECT_EQ(load.admit({true, false, "https://svc.example/clicked", page}),
            DownloadVerdict::kStart);
  EXPECT_EQ(load.admit({true, true, "https://ads.example/x", page}), DownloadVerdict::kStart);

  // Frames of another origin, gesture-less: refused, and they use up nothing.
  PageDownloads next;
  for (const char* url : {"https://ads.example/x.exe", "blob:https://ads.example/1",
                          "data:application/octet-stream,x", "https://svc.example:8443/x"})
    EXPECT_EQ(next.admit({false, true, url, page}), DownloadVerdict::kRefuse) << url;
  EXPECT_EQ(next.admit({false, true, "https://svc.example/hidden-frame", page}),
            DownloadVerdict::kStart);
  EXPECT_EQ(next.admit({false, false, "https://svc.example/x", page}), DownloadVerdict::kAsk);
}

TEST(DownloadAdmission, TheAnswerHoldsForTheRestOfThePageLoad) {
  const std::string page = "https://svc.example/workbench";
  PageDownloads allowed, refused;
  for (auto* load : {&allowed, &refused}) {
    EXPECT_EQ(load->admit({false, false, "https://svc.example/1", page}), DownloadVerdict::kStart);
    EXPECT_EQ(load->admit({false, false, "https://svc.example/2", page}), DownloadVerdict::kAsk);
  }
  allowed.answer(true);
  refused.answer(false);
  EXPECT_EQ(allowed.admit({false, false, "https://svc.example/3", page}), DownloadVerdict::kStart);
  EXPECT_EQ(refused.admit({false, false, "https://svc.example/3", page}), DownloadVerdict::kRefuse);
  EXPECT_EQ(refused.admit({true, false, "https://svc.example/4", page}), DownloadVerdict::kStart);
  EXPECT_EQ(allowed.admit({false, true, "https://ads.example/5", page}), DownloadVerdict::kRefuse);
}

}  // namespace
}  // namespace qv
