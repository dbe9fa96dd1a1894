/*
 * Exercises the real file operations of the downloads folder on a fresh temporary directory. It
 * covers moving a finished file to a free name without replacing anything, removing part files,
 * how each create step reports a taken name or a specific problem, the folder checks, and telling
 * programs apart from other files. The DownloadsFolder fixture creates the directory before each
 * test and removes it, with everything inside, afterwards. Its path, write and read helpers take
 * names relative to that directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/downloads.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

class DownloadsFolder : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X characters in place, so the template must be a writable array, not a
    // string literal.
    char tmpl[] = "/tmp/qv-downloads-test-XXXXXX";
    folder_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string folder_;
};

TEST_F(DownloadsFolder, AFinishedDownloadTakesAFreeNameAndReplacesNothing) {
  write("orders.xlsx", "mine");
  write("orders.xlsx.part", "first");
  auto placed = move_without_replacing(path("orders.xlsx.part"), folder_, "orders.xlsx");
  ASSERT_TRUE(placed) << placed.error().message;
  // orders.xlsx is taken, so the file becomes orders (1).xlsx and the part file is gone.
  EXPECT_EQ(*placed, path("orders (1).xlsx"));
  EXPECT_EQ(read("orders.xlsx"), "mine");
  EXPECT_EQ(read("orders (1).xlsx"), "first");
  EXPECT_FALSE(fs::exists(path("orders.xlsx.part")));

  // Whatever holds a name counts: a folder, a dangling link.
  fs::create_directory(path("report.pdf"));
  // The link's target is never created, so the link dangles yet still holds its name; with
  // report.pdf a folder, the first free name is report (2).pdf.
  fs::create_symlink(path("nowhere"), path("report (1).pdf"));
  write("r.part", "second");
  placed = move_without_replacing(path("r.part"), folder_, "report.pdf");
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, path("report (2).pdf"));
  EXPECT_TRUE(fs::is_directory(path("report.pdf")));
  EXPECT_TRUE(fs::is_symlink(path("report (1).pdf")));
  // The dangling link was not followed: no file appeared at its target.
  EXPECT_FALSE(fs::exists(path("nowhere")));
}

TEST_F(DownloadsFolder, AMissingTemporaryFileIsAFailureThatTouchesNothing) {
  write("a.txt", "mine");
  auto placed = move_without_replacing(path("gone.part"), folder_, "a.txt");
  EXPECT_FALSE(placed);
  EXPECT_EQ(read("a.txt"), "mine");
  remove_partial(path("gone.part"));  // a missing one is fine
  // An empty path is also accepted without error.
  remove_partial("");
}

TEST_F(DownloadsFolder, EveryStepTellsTakenFromItsRealProblem) {
  auto files = make_download_files();
  write("mine.txt", "mine");
  fs::create_symlink(path("nowhere"), path("link.txt"));
  // Appends 200-character folder names until the path is at least 4000 characters long, so a
  // 125-character name inside it makes the whole path too long even though the name itself is
  // short.
  std::string deep = folder_;
  while (deep.size() < 4000) deep += "/" + std::string(200, 'd');
  fs::create_directories(deep);
  // (folder, name, what creating it answers)
  struct Case {
    std::string folder, name;
    bool taken;
    std::optional<FileProblem> problem;
  };
  // A "folder" path that is really a file counts as a missing folder.
  for (const Case& c : std::vector<Case>{
           {folder_, "mine.txt", true, std::nullopt},
           {folder_, "link.txt", true, std::nullopt},  // a dangling link is never followed
           {folder_ + "/gone", "a.txt", false, FileProblem::kFolderMissing},
           {path("mine.txt"), "a.txt", false, FileProblem::kFolderMissing},
           {folder_, std::string(300, 'n'), false, FileProblem::kNameTooLong},
           {deep, std::string(120, 'n') + ".part", false, FileProblem::kNameTooLong},
       }) {
    NameStep step = files->create_new(c.folder, c.name);
    EXPECT_EQ(step.taken, c.taken) << c.name;
    EXPECT_EQ(step.problem, c.problem) << c.folder.size() << " " << c.name;
  }
  EXPECT_EQ(read("mine.txt"), "mine");
  EXPECT_FALSE(fs::exists(path("nowhere")));
  NameStep made = files->create_new(folder_, "new.part");
  EXPECT_FALSE(made.taken || made.problem);
  EXPECT_TRUE(files->exists(path("new.part")));
  EXPECT_EQ(files->folder_problem(folder_, 1000), std::nullopt);
  // Half the 64-bit range as a size is expected to exceed the free space, so the folder reports
  // kDiskFull.
  EXPECT_EQ(files->folder_problem(folder_, UINT64_MAX / 2), FileProblem::kDiskFull);
  EXPECT_EQ(files->folder_problem(folder_ + "/gone", 0), FileProblem::kFolderMissing);
  EXPECT_EQ(files->folder_problem(path("mine.txt"), 0), FileProblem::kFolderMissing);
  // The search ends at once on such a folder: nothing is tried a second time.
  auto placed = move_without_replacing(path("new.part"), deep, std::string(120, 'n'));
  ASSERT_FALSE(placed);
  // The error's code is the numeric value of the FileProblem.
  EXPECT_EQ(placed.error().code, static_cast<uint32_t>(FileProblem::kNameTooLong));
  EXPECT_TRUE(files->exists(path("new.part"))) << "the file stays where it was";
}

TEST_F(DownloadsFolder, ProgramsAreKnownByNameAndByContent) {
  write("notes.txt", "just text\n");
  write("photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0'));
  write("setup.exe", "MZ");
  write("launcher.desktop", "[Desktop Entry]\nExec=sh\n");
  write("no-name", std::string("\x7f"
                               "ELF\x02\x01\x01",
                               7) +
                       std::string(64, '\0'));
  // Plain text and an image are not programs; .exe and .desktop files are known by their
  // extension, and the extensionless file by its contents.
  EXPECT_FALSE(opens_as_program(path("notes.txt")));
  EXPECT_FALSE(opens_as_program(path("photo.png")));
  EXPECT_TRUE(opens_as_program(path("setup.exe")));
  EXPECT_TRUE(opens_as_program(path("launcher.desktop")));
  EXPECT_TRUE(opens_as_program(path("no-name"))) << "an executable without an extension";
}

}  // namespace
}  // namespace qv::platform
