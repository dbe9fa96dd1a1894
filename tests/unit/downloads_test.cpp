/*
 * Checks the download-naming and download-admission rules in `core/downloads.h` against fixed
 * tables of inputs. Names are cleaned by `sanitize_download_name`, then made unique by
 * `take_free_download_name`, which asks a caller's lookup about each candidate and stops at the
 * first problem it reports. `NameReservations` holds names per folder without regard to case.
 * `runs_as_program` flags names by their extension. `PageDownloads` keeps one verdict state per
 * page load, so each case builds a fresh one.
 */
#include "core/downloads.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace qv {
namespace {

// Each input pairs with its exact cleaned name. Path separators of either kind become `_`. Leading
// dots are stripped, as are trailing dots and spaces. Control, direction, zero-width and tag
// characters are dropped. Each invalid UTF-8 byte becomes `_`. Reserved device names, including
// ones with superscript digits 1 to 3, gain a leading `_`. A result with nothing left falls back
// to one fixed name.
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
           // Direction overrides, isolates, marks, zero-width characters, the byte-order mark.
           {"invoice\u202Etxt.exe", "invoicetxt.exe"},
           {"\u2067report\u2069\u200F.pdf", "report.pdf"},
           {"a\u200Bb\u200Cc\u200Dd\u2060e\uFEFF.txt", "abcde.txt"},
           {"\u202D\u202A\u202B\u202C\u200E\u061C", "下载"},
           {"soft\u00ADhyphen.doc", "softhyphen.doc"},
           {"\uFEFF.bashrc", "bashrc"},
           {"tag\U000E0041.txt", "tag.txt"},
           // Superscript digits name devices as well.
           {"COM\u00B9.txt", "_COM\u00B9.txt"},
           {"lpt\u00B2", "_lpt\u00B2"},
           {"LPT\u00B3 .log", "_LPT\u00B3 .log"},
           {"com\u2074.txt", "com\u2074.txt"},
           {"COM12.txt", "COM12.txt"},
       })
    EXPECT_EQ(sanitize_download_name(c.in), c.out) << c.in;

  // Each repeated character is 3 UTF-8 bytes, so the stem is 300 bytes and the input is 305. The
  // result must fit in 200 bytes and keep ".xlsx". With the extension's 5 bytes removed, the rest
  // must divide by 3, which proves the cut fell between characters (for example 65 × 3 + 5 = 200).
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "报";  // 300 bytes
  std::string cut = sanitize_download_name(long_name + ".xlsx");
  EXPECT_LE(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with("报.xlsx")) << cut;
  EXPECT_EQ((cut.size() - 5) % 3, 0u) << "cut inside a character";
}

// The lookup reports a name as taken exactly when the fake folder set contains it, and never
// reports a problem.
TEST(DownloadName, FreeNamesNeverClaimATakenOne) {
  std::set<std::string> folder{"orders.xlsx", "orders (1).xlsx", "archive.tar.gz", "README",
                               ".hidden"};
  auto free_name = [&](const std::string& name) {
    auto choice = take_free_download_name(name, [&](const std::string& n) {
      return NameStep{folder.count(n) > 0, std::nullopt};
    });
    EXPECT_TRUE(choice) << name;
    return choice.name;
  };
  EXPECT_EQ(free_name("new.xlsx"), "new.xlsx");
  // "orders (1).xlsx" is also in the folder, so numbering moves past it to 2.
  EXPECT_EQ(free_name("orders.xlsx"), "orders (2).xlsx");
  // The counter goes before the whole ".tar.gz", not just before ".gz".
  EXPECT_EQ(free_name("archive.tar.gz"), "archive (1).tar.gz");
  EXPECT_EQ(free_name("README"), "README (1)");
  // A 196-byte stem plus ".txt" is exactly 200 bytes. Adding " (1)" would make 204, so the stem
  // must shrink to stay within 200 while keeping the suffix and extension.
  std::string long_name(196, 'a');
  folder.insert(long_name + ".txt");
  std::string next = free_name(long_name + ".txt");
  EXPECT_LE(next.size(), 200u);
  EXPECT_TRUE(next.ends_with(" (1).txt")) << next;
}

// Each case lets the lookup answer "taken" until look number `problem_at` (counted from 0), which
// reports `problem`. The search must stop there, having made `problem_at + 1` looks. The last case
// never reports a problem, so the search gives up with `kNoFreeName` after exactly `kMaxNameTries`
// looks.
TEST(DownloadName, TheSearchEndsAtTheFirstProblemAndAfterAFewThousandTakenNames) {
  // (what every look answers after `free_after` taken names, the outcome, the looks made)
  struct Case {
    std::optional<FileProblem> problem;
    unsigned problem_at;
    std::optional<FileProblem> outcome;
    unsigned looks;
  };
  for (const Case& c : std::vector<Case>{
           {FileProblem::kNoPermission, 0, FileProblem::kNoPermission, 1},
           {FileProblem::kNameTooLong, 0, FileProblem::kNameTooLong, 1},
           {FileProblem::kFolderMissing, 3, FileProblem::kFolderMissing, 4},
           {FileProblem::kDiskFull, 7, FileProblem::kDiskFull, 8},
           {std::nullopt, 0, FileProblem::kNoFreeName, kMaxNameTries},
       }) {
    unsigned looks = 0;
    auto choice = take_free_download_name("a.txt", [&](const std::string&) {
      // `looks++` runs on every call, before the comparison, so `looks` ends equal to the number
      // of calls.
      return looks++ == c.problem_at && c.problem ? NameStep{false, c.problem}
                                                  : NameStep{true, std::nullopt};
    });
    EXPECT_FALSE(choice);
    EXPECT_EQ(choice.problem, c.outcome);
    // A failed choice carries no name, whatever the reason.
    EXPECT_TRUE(choice.name.empty());
    EXPECT_EQ(looks, c.looks);
  }
  EXPECT_LE(kMaxNameTries, 10000u) << "bounded: a few thousand";
  EXPECT_GE(kMaxNameTries, 1000u);
  // Every problem except `kNoFreeName` must have text a user can be shown.
  for (auto p : {FileProblem::kNoPermission, FileProblem::kFolderMissing, FileProblem::kDiskFull,
                 FileProblem::kNameTooLong, FileProblem::kOther})
    EXPECT_FALSE(std::string(file_problem_text(p)).empty());
  EXPECT_STREQ(file_problem_text(FileProblem::kDiskFull), "磁盘空间不足");
}

// Both the folder and the name compare without case, including non-ASCII letters (Ä/ä, Σ/σ, Д/д).
// Accents are not folded away, so "arger" does not match "ärger".
TEST(DownloadName, ReservationsIgnoreCaseAsCaseInsensitiveFoldersDo) {
  NameReservations held;
  held.hold("C:\\Users\\a\\Downloads", "Report.pdf.part");
  for (const char* twin : {"report.pdf.part", "REPORT.PDF.PART", "Report.pdf.part"})
    EXPECT_TRUE(held.holds("c:\\users\\A\\downloads", twin)) << twin;
  EXPECT_FALSE(held.holds("C:\\Users\\a\\Downloads", "Report (1).pdf.part"));
  EXPECT_FALSE(held.holds("C:\\Users\\a\\Other", "Report.pdf.part"));
  held.hold("/home/a/下载", "Ärger ΣΑΣ Дом.txt");
  EXPECT_TRUE(held.holds("/home/a/下载", "ärger σασ дом.txt"));
  EXPECT_FALSE(held.holds("/home/a/下载", "arger σασ дом.txt"));
  // Releasing with an all-capital spelling removes the entry held in mixed case and leaves the
  // other folder's hold in place.
  held.release("/home/a/下载", "ÄRGER ΣΑΣ ДОМ.TXT");
  EXPECT_FALSE(held.holds("/home/a/下载", "Ärger ΣΑΣ Дом.txt"));
  EXPECT_TRUE(held.holds("C:\\Users\\a\\Downloads", "report.PDF.part"));
}

// Extensions match without case and after trailing dots and spaces are dropped. A bare "exe" with
// no dot, and a name with "sh" only as its stem, are not programs.
TEST(DownloadName, ProgramsGetOnlyTheirFolder) {
  for (const char* name :
       {"setup.exe", "SETUP.EXE", "run.sh", "app.desktop", "x.lnk", "a.bat", "a.ps1", "a.msi",
        "a.AppImage", "tool.jar", "a.vbs", "a.url", "trailing.exe. "})
    EXPECT_TRUE(runs_as_program(name)) << name;
  for (const char* name : {"orders.xlsx", "报表.pdf", "README", "notes.txt", "photo.jpg",
                           "archive.tar.gz", "exe", "sh.txt"})
    EXPECT_FALSE(runs_as_program(name)) << name;
}

// Only the first gesture-less, same-origin, top-level download of a load starts; later ones,
// including in-frame and blob ones, are asked about. A set first flag starts the download even for
// another origin in a frame.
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
  // Origins differ here by host, by a blob or data URL, or by port alone. None of these refusals
  // uses up the load's single allowance, so the same-origin frame download after them still
  // starts.
  for (const char* url : {"https://ads.example/x.exe", "blob:https://ads.example/1",
                          "data:application/octet-stream,x", "https://svc.example:8443/x"})
    EXPECT_EQ(next.admit({false, true, url, page}), DownloadVerdict::kRefuse) << url;
  EXPECT_EQ(next.admit({false, true, "https://svc.example/hidden-frame", page}),
            DownloadVerdict::kStart);
  EXPECT_EQ(next.admit({false, false, "https://svc.example/x", page}), DownloadVerdict::kAsk);
}

// `answer` settles every later gesture-less request of the load. A refusal does not block
// downloads with a gesture, and an approval does not let a cross-origin frame through.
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
