/*
 * Tests shell::answer_command and answer_command_async. Both take a page's command name and an
 * argument lookup, check the sender against the generated permissions and the opener's URL scope,
 * and hand the request to the LaunchAtLogin or shell::Opener service the app manages, answering
 * with a CommandAnswer. Refused, unknown and malformed requests must be answered without any
 * service being called; each test checks this through the shared Log that the fakes and the opener
 * append to. shell::open_url and reveal_item_in_dir, used by the shell itself, go through the same
 * managed opener without the scope check.
 */
#include "shell/host_commands.h"

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace qv::test {
namespace {

using shell::CommandAnswer;

// The identity's first three fields are what plugin:app|name, version and identifier answer with.
std::shared_ptr<const AppContext> context() {
  auto ctx = std::make_shared<AppContext>();
  ctx->config.identity = {"栖禾小筑", "1.3.0", "com.pinecourt.quorvale", std::nullopt};
  ctx->permissions = generated_permissions();
  return ctx;
}

// An application whose launch at login and opener record what they were asked.
struct Rig {
  Log log;
  // The app and the fake launch-at-login service write to the same log as the opener's lambdas, so
  // one Log shows every call in order.
  FakeApp app{context(), log};
  std::shared_ptr<FakeLaunchAtLogin> launch_at_login = std::make_shared<FakeLaunchAtLogin>(log);
  // The open lambda reads this on each call, so a test can switch failure on part-way through.
  bool fail_open = false;
  // Both lambdas capture this, so a Rig must stay where it was built; a copied or moved Rig would
  // leave them pointing at the old object.
  std::shared_ptr<shell::Opener> opener = std::make_shared<shell::Opener>(
      shell::Opener{[this](const std::string& url) -> Result<void> {
                      log.push_back("open " + url);
                      if (fail_open) return fail("no application opens it");
                      return {};
                    },
                    [this](const std::string& path) -> Result<void> {
                      log.push_back("reveal " + path);
                      return {};
                    }});

  Rig() {
    // Registering both services is what makes their plugin commands exist; an app without them
    // answers "not found".
    app.manage<LaunchAtLogin>(launch_at_login);
    app.manage<shell::Opener>(opener);
  }

  CommandAnswer ask(const Sender& sender, std::string_view cmd,
                    std::map<std::string, std::string> args = {}) {
    return shell::answer_command(app, sender, cmd,
                                 [&](std::string_view key) -> std::optional<std::string> {
                                   auto it = args.find(std::string(key));
                                   if (it == args.end()) return std::nullopt;
                                   return it->second;
                                 });
  }
};

// Only kLocalMain is permitted. kRemoteMain changes only the page kind and URL, and kLocalOther
// only the window, so each refusal tests one condition.
const Sender kLocalMain{"main", "main", PageKind::kLocal, "qv://localhost/"};
const Sender kRemoteMain{"main", "main", PageKind::kRemote, "https://service/desktop-login"};
const Sender kLocalOther{"other", "other", PageKind::kLocal, "qv://localhost/"};

TEST(HostCommands, RefusedRequestsReachNoArea) {
  Rig rig;
  for (const Sender& sender : {kRemoteMain, kLocalOther}) {
    for (std::string cmd :
         {"plugin:autostart|is_enabled", "plugin:autostart|enable", "plugin:autostart|disable",
          "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:app|name"}) {
      // The refusal names the command exactly as asked. Because url and path are both supplied,
      // the refusal cannot come from missing arguments.
      EXPECT_EQ(rig.ask(sender, cmd, {{"url", "https://x.example/"}, {"path", "/tmp"}}),
                CommandAnswer::failure("Command " + cmd + " not allowed by ACL"));
    }
  }
  // open_path is refused even for the permitted sender.
  EXPECT_EQ(rig.ask(kLocalMain, "plugin:opener|open_path", {{"path", "/etc"}}),
            CommandAnswer::failure("Command plugin:opener|open_path not allowed by ACL"));
  // gtest builds the message only when the expectation fails, so front() is never called on an
  // empty log.
  EXPECT_TRUE(rig.log.empty()) << rig.log.front();
}

TEST(HostCommands, LaunchAtLoginAnswersWithTheFacilityOrItsFailureText) {
  Rig rig;
  EXPECT_EQ(rig.ask(kLocalMain, "plugin:autostart|is_enabled"), CommandAnswer::of(false));
  EXPECT_EQ(rig.ask(kLocalMain, "plugin:autostart|enable"), CommandAnswer::none());
  EXPECT_EQ(rig.ask(kLocalMain, "plugin:autostart|is_enabled"), CommandAnswer::of(true));
  EXPECT_EQ(rig.ask(kLocalMain, "plugin:autostart|disable"), CommandAnswer::none());
  EXPECT_EQ(rig.log, (Log{"launch_at_login.is_enabled", "launch_at_login.enable",
                          "launch_at_login.is_enabled", "launch_at_login.disable"}));
  // With both flags set, the fake's failure texts come back unchanged as the answers.
  rig.launch_at_login->fail_query = rig.launch_at_login->fail_write = true;
  EXPECT_EQ(rig.ask(kLocalMain, "plugin:autostart|is_enabled"),
            CommandAnswer::failure("query failed"));
  EXPECT_EQ(rig.ask(kLocalMain, "plugin:autostart|enable"), CommandAnswer::failure("write failed"));
}

TEST(HostCommands, OpenerChecksTheScopeBeforeTheSystemSeesAnything) {
  Rig rig;
  // The scheme matches case-insensitively and reaches the system lower-cased, while the rest,
  // space included, passes as given (see the log below).
  EXPECT_EQ(rig.ask(kLocalMain, "plugin:opener|open_url", {{"url", "HTTPS://x.example/a b"}}),
            CommandAnswer::none());
  // "https:" with nothing after it is refused like the other schemes, and each refusal quotes the
  // URL as it was asked.
  for (std::string url : {"file:///etc/passwd", "javascript:alert(1)", "data:,x", "https:"})
    EXPECT_EQ(rig.ask(kLocalMain, "plugin:opener|open_url", {{"url", url}}),
              CommandAnswer::failure("Not allowed to open url " + url));
  // With no url argument the answer is a failure; only its kind is checked.
  EXPECT_EQ(rig.ask(kLocalMain, "plugin:opener|open_url").kind, CommandAnswer::Kind::kFailure);
  EXPECT_EQ(rig.ask(kLocalMain, "plugin:opener|reveal_item_in_dir", {{"path", "/tmp/x"}}),
            CommandAnswer::none());
  EXPECT_EQ(rig.log, (Log{"open https://x.example/a b", "reveal /tmp/x"}));

  rig.fail_open = true;
  // mailto passes the scope, so this failure text is the opener's own.
  EXPECT_EQ(rig.ask(kLocalMain, "plugin:opener|open_url", {{"url", "mailto:a@b.example"}}),
            CommandAnswer::failure("no application opens it"));
}

// A reveal that the system answers later is answered then, with the system's outcome; everything
// else is answered at once, as without the asynchronous form.
TEST(HostCommands, AsynchronousRevealAnswersWhenTheSystemHas) {
  Rig rig;
  std::vector<std::pair<std::string, shell::Opener::Done>> pending;
  // Once the asynchronous form is set, reveals wait for done; each done is parked in pending until
  // the test calls it.
  rig.opener->reveal_item_in_dir_async = [&](const std::string& path, shell::Opener::Done done) {
    pending.emplace_back(path, std::move(done));
  };
  std::vector<CommandAnswer> answers;
  // The argument lookup reports a value only for "path".
  auto ask = [&](const Sender& sender, std::string_view cmd, std::optional<std::string> path) {
    shell::answer_command_async(
        rig.app, sender, cmd,
        [&](std::string_view key) { return key == "path" ? path : std::nullopt; },
        [&](CommandAnswer a) { answers.push_back(std::move(a)); });
  };

  ask(kLocalMain, "plugin:opener|reveal_item_in_dir", "/tmp/a");
  ask(kLocalMain, "plugin:opener|reveal_item_in_dir", "/tmp/b");
  EXPECT_TRUE(answers.empty()) << "not before the system has answered";
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].first, "/tmp/a");
  // Completing the second reveal first shows that answers follow the order in which the system
  // answers, not the order of the requests.
  pending[1].second(fail("no such file or folder: /tmp/b"));
  pending[0].second({});
  EXPECT_EQ(answers,
            (std::vector<CommandAnswer>{CommandAnswer::failure("no such file or folder: /tmp/b"),
                                        CommandAnswer::none()}));

  answers.clear();
  // None of these three reaches reveal_item_in_dir_async, and each is answered during the call: a
  // refused sender, a missing path, and a command the asynchronous form answers as the synchronous
  // one does.
  ask(kRemoteMain, "plugin:opener|reveal_item_in_dir", "/tmp/c");
  ask(kLocalMain, "plugin:opener|reveal_item_in_dir", std::nullopt);
  ask(kLocalMain, "plugin:app|name", std::nullopt);
  EXPECT_EQ(
      answers,
      (std::vector<CommandAnswer>{
          CommandAnswer::failure("Command plugin:opener|reveal_item_in_dir not allowed by ACL"),
          CommandAnswer::failure("invalid args `path` for command `reveal_item_in_dir`"),
          CommandAnswer::of(std::string("栖禾小筑"))}));
  EXPECT_EQ(pending.size(), 2u) << "refused and malformed requests reach no system";
  EXPECT_TRUE(rig.log.empty()) << "the synchronous form is not used";
}

TEST(HostCommands, AppQueriesAndCommandsNobodyAnswers) {
  Rig rig;
  EXPECT_EQ(rig.ask(kLocalMain, "plugin:app|name"), CommandAnswer::of(std::string("栖禾小筑")));
  EXPECT_EQ(rig.ask(kLocalMain, "plugin:app|version"), CommandAnswer::of(std::string("1.3.0")));
  EXPECT_EQ(rig.ask(kLocalMain, "plugin:app|identifier"),
            CommandAnswer::of(std::string("com.pinecourt.quorvale")));
  // plugin:app|shell_version is unknown, although other plugin:app queries are answered.
  for (std::string cmd : {"plugin:menu|new", "plugin:window|title", "plugin:app|shell_version",
                          "plugin:path|join", "plugin:tray|new"})
    EXPECT_EQ(rig.ask(kLocalMain, cmd), CommandAnswer::failure("Command " + cmd + " not found"));
  // Without a launch-at-login service or an opener their commands have nobody to answer them,
  // and the shell's own ways out fail instead of reaching the system beside the opener.
  FakeApp bare{context(), rig.log};
  // bare, built just above without either service, shares rig.log, so any call from it reaching a
  // system would show in the final check. The lookup answers url with a URL and every other key
  // with "/tmp".
  auto args = [](std::string_view key) -> std::optional<std::string> {
    return key == "url" ? "https://x.example/" : "/tmp";
  };
  for (std::string cmd : {"plugin:autostart|is_enabled", "plugin:opener|open_url",
                          "plugin:opener|reveal_item_in_dir"}) {
    EXPECT_EQ(shell::answer_command(bare, kLocalMain, cmd, args),
              CommandAnswer::failure("Command " + cmd + " not found"));
    std::optional<CommandAnswer> later;
    // The asynchronous form answers at once here, so later is already set when the call returns.
    shell::answer_command_async(bare, kLocalMain, cmd, args,
                                [&](CommandAnswer a) { later = std::move(a); });
    EXPECT_EQ(later, CommandAnswer::failure("Command " + cmd + " not found"));
  }
  // Without an opener, the shell's own calls fail rather than open anything.
  EXPECT_FALSE(shell::open_url(bare, "https://x.example/"));
  EXPECT_FALSE(shell::reveal_item_in_dir(bare, "/tmp"));
  EXPECT_TRUE(rig.log.empty()) << rig.log.front();
}

// The shell's own ways out (links leaving the window, the download bar) take the same opener as
// the page's commands, without the page's scope check.
TEST(HostCommands, ShellWaysOutGoThroughTheAppsOpener) {
  Rig rig;
  EXPECT_TRUE(shell::open_url(rig.app, "file:///home/u/Downloads/a.pdf"));
  EXPECT_TRUE(shell::reveal_item_in_dir(rig.app, "/home/u/Downloads/a.pdf"));
  rig.fail_open = true;
  auto failed = shell::open_url(rig.app, "https://x.example/");
  ASSERT_FALSE(failed);
  // The opener's failure text comes back as the error message.
  EXPECT_EQ(failed.error().message, "no application opens it");
  EXPECT_EQ(rig.log, (Log{"open file:///home/u/Downloads/a.pdf", "reveal /home/u/Downloads/a.pdf",
                          "open https://x.example/"}));
}

}  // namespace
}  // namespace qv::test
