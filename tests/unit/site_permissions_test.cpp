/*
 * Unit tests for the site permission rules: taking the origin of an address, deciding how to
 * answer a page's permission request, reporting the state a page reads, wording the prompt, and
 * keeping notification answers in a versioned JSON file. The pure functions are checked with case
 * tables, each pairing inputs with one expected result. The file-backed store,
 * NotificationDecisionFile, runs over an in-memory file system whose files, unreadable and
 * unwritable sets and operation log the tests inspect directly. A report callback collects one
 * line per problem. Opening the rig again builds a fresh store over the same file system, so a
 * second open stands in for a restart.
 */
#include "core/site_permissions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "memory_file_system.h"

namespace qv::test {
namespace {

// The origin every case treats as the program's own service; port 8443 is not the https default,
// so it stays part of the origin.
constexpr const char* kService = "https://127.0.0.1:8443";

TEST(SitePermissions, OriginOfAnAddress) {
  // origin_of lowercases scheme and host, drops path, query and fragment, and drops a port only
  // when it is the default for its scheme: 443 vanishes for https but stays for http. Addresses
  // without an authority, such as about:blank or an empty string, give no origin, which value_or
  // turns into an empty string.
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://127.0.0.1:8443/workbench?x=1#y", "https://127.0.0.1:8443"},
      {"https://Service.Example/desktop-login", "https://service.example"},
      {"https://service.example:443/", "https://service.example"},
      {"http://service.example:80/", "http://service.example"},
      {"http://service.example:443/", "http://service.example:443"},
      {"qv://localhost/index.html", "qv://localhost"},
      {"about:blank", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.url).value_or(""), c.origin) << c.url;
  EXPECT_EQ(service_origin("127.0.0.1:8443"), kService);
  EXPECT_EQ(service_origin("service.example"), "https://service.example");
}

TEST(SitePermissions, Decisions) {
  using V = PermissionVerdict;
  using S = SitePermission;
  constexpr auto allow = PermissionAnswer::kAllow;
  constexpr auto deny = PermissionAnswer::kDeny;
  // The request holds the permission, the asking origin, whether the window is visible and whether
  // a user gesture came with it; known is a remembered answer and service_up says whether
  // notifications can be delivered at all.
  struct Case {
    const char* name;
    PermissionRequest request;
    std::optional<PermissionAnswer> known;
    bool service_up;
    V verdict;
  } cases[] = {
      {"service asks, visible", {S::kNotifications, kService, true, false}, {}, true, V::kAsk},
      {"service asks, hidden, no gesture",
       {S::kNotifications, kService, false, false},
       {},
       true,
       V::kWaitUntilShown},
      {"service asks, hidden, gesture",
       {S::kNotifications, kService, false, true},
       {},
       true,
       V::kAsk},
      {"remembered allow", {S::kNotifications, kService, false, false}, allow, true, V::kAllow},
      {"remembered deny", {S::kNotifications, kService, true, true}, deny, true, V::kDeny},
      {"another origin",
       {S::kNotifications, "https://other.example", true, true},
       {},
       true,
       V::kDeny},
      {"another origin, even with an allow on file",
       {S::kNotifications, "https://other.example", true, true},
       allow,
       true,
       V::kDeny},
      {"same host over http",
       {S::kNotifications, "http://127.0.0.1:8443", true, true},
       {},
       true,
       V::kDeny},
      {"local page", {S::kNotifications, "qv://localhost", true, true}, {}, true, V::kDeny},
      {"no notification service", {S::kNotifications, kService, true, true}, {}, false, V::kDeny},
      {"no service, even with an allow on file",
       {S::kNotifications, kService, true, true},
       allow,
       false,
       V::kDeny},
      {"location from anywhere is asked",
       {S::kLocation, "https://other.example", true, false},
       {},
       true,
       V::kAsk},
      {"location, hidden", {S::kLocation, kService, false, false}, {}, true, V::kWaitUntilShown},
      {"camera answered this run", {S::kCamera, kService, true, false}, deny, true, V::kDeny},
      {"microphone answered this run",
       {S::kMicrophone, kService, true, false},
       allow,
       true,
       V::kAllow},
      {"location without the notification service",
       {S::kLocation, kService, true, false},
       {},
       false,
       V::kAsk},
      {"no origin", {S::kLocation, "", true, true}, {}, true, V::kDeny},
  };
  // Notifications are limited to the exact service origin, so a different host, plain http on the
  // same host and port, or a local page are denied even with an allow on file, as is any request
  // while the service is down. Otherwise a known answer decides. Without one, a visible window or
  // a gesture leads to a prompt, and a hidden window with no gesture waits until shown. Location
  // may be asked from any origin and ignores service_up, and an empty origin is denied.
  for (const auto& c : cases)
    EXPECT_EQ(decide_permission(c.request, kService, c.known, c.service_up), c.verdict) << c.name;
}

// permission_state follows the same rules without visibility: no answer reads as prompt, a known
// answer maps to granted or denied, notifications from another origin read as denied even with an
// allow known, and an empty origin reads as denied.
TEST(SitePermissions, StateThePageReads) {
  using S = SitePermission;
  using P = PermissionState;
  constexpr auto allow = PermissionAnswer::kAllow;
  constexpr auto deny = PermissionAnswer::kDeny;
  struct Case {
    S what;
    const char* origin;
    std::optional<PermissionAnswer> known;
    P state;
  } cases[] = {
      {S::kNotifications, kService, {}, P::kPrompt},
      {S::kNotifications, kService, allow, P::kGranted},
      {S::kNotifications, kService, deny, P::kDenied},
      {S::kNotifications, "https://other.example", {}, P::kDenied},
      {S::kNotifications, "https://other.example", allow, P::kDenied},
      {S::kLocation, "https://other.example", {}, P::kPrompt},
      {S::kCamera, kService, allow, P::kGranted},
      {S::kMicrophone, "", {}, P::kDenied},
  };
  for (const auto& c : cases)
    EXPECT_EQ(permission_state(c.what, c.origin, kService, c.known), c.state)
        << static_cast<int>(c.what) << " " << c.origin;
}

// An https origin on its own port is shown as host and port without the scheme, while an http
// origin with port 81 is shown in full; the framed variant takes no origin because the asker
// cannot be told apart.
TEST(SitePermissions, PromptSaysWhichSiteAndWhat) {
  EXPECT_EQ(permission_prompt_text(SitePermission::kNotifications, kService),
            "网站 127.0.0.1:8443 想要向你发送桌面通知。");
  EXPECT_EQ(permission_prompt_text(SitePermission::kLocation, "https://service.example"),
            "网站 service.example 想要获取你的位置。");
  EXPECT_EQ(permission_prompt_text(SitePermission::kCameraAndMicrophone, "http://a.example:81"),
            "网站 http://a.example:81 想要使用你的摄像头和麦克风。");
  // With a frame of another origin in the page, the asker may be either.
  EXPECT_EQ(framed_permission_prompt_text(SitePermission::kLocation),
            "此页面或其中嵌入的其他网站想要获取你的位置。");
}

// Encoding then decoding must give back an equal map, and an empty map must round-trip to an empty
// one.
TEST(SitePermissions, FileFormat) {
  NotificationDecisions decisions{{kService, PermissionAnswer::kAllow},
                                  {"https://x.example", PermissionAnswer::kDeny}};
  auto text = encode_notification_decisions(decisions);
  auto back = decode_notification_decisions(text);
  // back is a result type; on failure its error message is printed so a broken round trip explains
  // itself.
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, decisions);
  EXPECT_TRUE(decode_notification_decisions(encode_notification_decisions({}))->empty());

  // Each text here must fail to decode: the top level must be an object with version equal to the
  // number 1 and notifications equal to an object of answer strings. An empty or truncated text,
  // an array, a missing field, version 2 or "1", a notifications array, and values such as "maybe"
  // or true are all rejected.
  const char* damaged[] = {
      "",
      "{",
      "[]",
      R"({"notifications":{}})",
      R"({"version":2,"notifications":{}})",
      R"({"version":"1","notifications":{}})",
      R"({"version":1})",
      R"({"version":1,"notifications":[]})",
      R"({"version":1,"notifications":{"https://a":"maybe"}})",
      R"({"version":1,"notifications":{"https://a":true}})",
  };
  for (const char* text : damaged) EXPECT_FALSE(decode_notification_decisions(text)) << text;
}

// Keeps one file system and one report list across several opens of the same path, so what one
// store writes is what the next store reads.
struct FileRig {
  std::shared_ptr<MemoryFileSystem> fs = std::make_shared<MemoryFileSystem>();
  std::vector<std::string> reports;
  // An absolute path; the relative-path test replaces it with paths the store must not touch.
  std::string path = "/data/com.pinecourt.quorvale/site-permissions.json";
  // Each call builds a new store whose callback captures this, so the rig must outlive every store
  // it opens.
  NotificationDecisionFile open() {
    return NotificationDecisionFile(fs, path,
                                    [this](const std::string& l) { reports.push_back(l); });
  }
};

TEST(SitePermissions, AnswersSurviveARestart) {
  FileRig rig;
  {
    // The inner block destroys this store before the next open, which then can only learn the
    // answers from the file system.
    auto file = rig.open();
    EXPECT_FALSE(file.find(kService));
    ASSERT_TRUE(file.remember(kService, PermissionAnswer::kAllow));
    ASSERT_TRUE(file.remember("https://x.example", PermissionAnswer::kDeny));
  }
  auto file = rig.open();
  EXPECT_EQ(file.find(kService), PermissionAnswer::kAllow);
  EXPECT_EQ(file.origins(PermissionAnswer::kDeny), std::vector<std::string>{"https://x.example"});
  ASSERT_TRUE(file.forget_all());
  // forget_all must clear the file as well as memory, since a fresh open finds nothing; a
  // readable, well-formed file never causes a report.
  EXPECT_FALSE(rig.open().find(kService));
  EXPECT_TRUE(rig.reports.empty());
}

// A file that fails to decode is reported once, read as empty, and left unchanged until the first
// write.
TEST(SitePermissions, DamagedFileIsKeptAndSetAside) {
  FileRig rig;
  rig.fs->files[rig.path] = "{not json";
  rig.fs->files[rig.path + ".damaged"] = "an older damaged file";
  auto file = rig.open();
  EXPECT_FALSE(file.find(kService)) << "no decisions";
  ASSERT_EQ(rig.reports.size(), 1u);
  EXPECT_NE(rig.reports[0].find("damaged"), std::string::npos);
  EXPECT_EQ(rig.fs->files[rig.path], "{not json") << "untouched until something is written";

  // On the first write the bad contents are moved under the first free name: .damaged is already
  // taken, so they go to .damaged.1 and the older copy is kept.
  ASSERT_TRUE(file.remember(kService, PermissionAnswer::kDeny));
  EXPECT_EQ(rig.fs->files[rig.path + ".damaged"], "an older damaged file");
  EXPECT_EQ(rig.fs->files[rig.path + ".damaged.1"], "{not json");
  EXPECT_EQ(rig.open().find(kService), PermissionAnswer::kDeny);
}

// When the file exists but cannot be read, the store reports it and refuses every write so unknown
// contents are never replaced; remember returns an error yet the answer holds in memory, and the
// log shows no write call reached the path.
TEST(SitePermissions, UnreadableFileIsNeverWrittenOver) {
  FileRig rig;
  rig.fs->unreadable.insert(rig.path);
  auto file = rig.open();
  EXPECT_EQ(rig.reports.size(), 1u);
  EXPECT_FALSE(file.remember(kService, PermissionAnswer::kAllow));
  EXPECT_EQ(file.find(kService), PermissionAnswer::kAllow) << "holds for this run";
  EXPECT_EQ(std::count(rig.fs->log.begin(), rig.fs->log.end(), "write " + rig.path), 0);
}

// An unwritable path makes remember fail with the file system's error text, here containing Not a
// directory, while the answer still holds for this run.
TEST(SitePermissions, FailedWriteKeepsTheAnswerForThisRun) {
  FileRig rig;
  rig.fs->unwritable.insert(rig.path);
  auto file = rig.open();
  auto saved = file.remember(kService, PermissionAnswer::kAllow);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message.find("Not a directory"), std::string::npos);
  EXPECT_EQ(file.find(kService), PermissionAnswer::kAllow);
}

TEST(SitePermissions, WithoutAFolderAnswersHoldForThisRunOnly) {
  const std::string planted =
      R"({"version": 1, "notifications": {"https://127.0.0.1:8443": "allow"}})";
  // Each path is relative: a bare name, empty, dot-backslash, drive-relative C: or a subfolder.
  // The store must not touch the file system at all: the planted file is never read, remember and
  // forget_all stay in memory, the files map ends exactly as planted and the log stays empty, with
  // one report per store mentioning this run only.
  for (const std::string path : {"site-permissions.json", "", ".\\site-permissions.json",
                                 "C:site-permissions.json", "data/site-permissions.json"}) {
    FileRig rig;
    rig.path = path;
    rig.fs->files[path] = planted;  // planted in the folder the program starts from
    auto file = rig.open();
    EXPECT_FALSE(file.find(kService)) << path << ": a planted file answers nothing";
    ASSERT_TRUE(file.remember(kService, PermissionAnswer::kDeny)) << path;
    EXPECT_EQ(file.find(kService), PermissionAnswer::kDeny) << path << ": holds for this run";
    ASSERT_TRUE(file.forget_all());
    EXPECT_EQ(rig.fs->files, (std::map<std::string, std::string>{{path, planted}})) << path;
    EXPECT_TRUE(rig.fs->log.empty()) << path << ": the file system is never asked";
    ASSERT_EQ(rig.reports.size(), 1u) << path;
    EXPECT_NE(rig.reports[0].find("this run only"), std::string::npos);
  }
}

TEST(SitePermissions, AbsolutePaths) {
  for (const char* path : {"/home/u/.local/share/x.json", "C:\\Users\\u\\x.json",
                           "c:/Users/u/x.json", "\\\\server\\share\\x.json", "\\\\?\\C:\\x.json"})
    EXPECT_TRUE(is_absolute_path(path)) << path;
  for (const char* path : {"", "x.json", "./x.json", "..\\x.json", "C:x.json", "\\x.json", ":\\x"})
    EXPECT_FALSE(is_absolute_path(path)) << path;
}

}  // namespace
}  // namespace qv::test
