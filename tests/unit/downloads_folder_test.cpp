#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/downloads.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

class DownloadsFolder : public testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_EQ(*placed, path("orders (1).xlsx"));
  EXPECT_EQ(read("orders.xlsx"), "mine");
  EXPECT_EQ(read("orders (1).xlsx"), "first");
  EXPECT_FALSE(fs::exists(path("orders.xlsx.part")));

  // Whatever holds a name counts: a folder, a dangling link.
  fs::create_directory(path("report.pdf"));
  fs::create_symlink(path("nowhere"), path("report (1).pdf"));
  write("r.part", "second");
  placed = move_without_replacing(path("r.part"), folder_, "report.pdf");
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, path("report (2).pdf"));
  EXPECT_TRUE(fs::is_directory(path("report.pdf")));
  EXPECT_TRUE(fs::is_symlink(path("report (1).pdf")));
  EXPECT_FALSE(fs::exists(path("nowhere")));
}

TEST_F(DownloadsFolder, AMissingTemporaryFileIsAFailureThatTouchesNothing) {
  write("a.txt", "mine");
  auto placed = move_without_replacing(path("gone.part"), folder_, "a.txt");
  EXPECT_FALSE(placed);
  EXPECT_EQ(read("a.txt"), "mine");
  remove_partial(path("gone.part"));  // a missing one is fine
  remove_partial("");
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
  EXPECT_FALSE(opens_as_program(path("notes.txt")));
  EXPECT_FALSE(opens_as_program(path("photo.png")));
  EXPECT_TRUE(opens_as_program(path("setup.exe")));
  EXPECT_TRUE(opens_as_program(path("launcher.desktop")));
  EXPECT_TRUE(opens_as_program(path("no-name"))) << "an executable without an extension";
}

}  // namespace
}  // namespace qv::platform
