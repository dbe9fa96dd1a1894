// The host's answers to pages' permission requests and the desktop notifications of granted
// pages, against an in-memory shell, file system and notifier.
#include <gtest/gtest.h>

#include "app/handlers.h"
#include "fake_shell.h"
#include "memory_file_system.h"
#include "platform/notifier.h"
#include "shell/site_permissions.h"

namespace qv::test {
namespace {

// The only origin the host treats as its own service: its requests get prompts, while any other
// origin is refused without one.
constexpr const char* kService = "https://127.0.0.1:8443";
// Where notification answers persist in the in-memory file system; tests check whether this entry
// exists to tell "remembered" from "not remembered".
constexpr const char* kFile = "/data/site-permissions.json";

// Keeps every notification passed to show together with its callbacks, so tests can fire shown,
// clicked and closed later and in any order.
class RecordingNotifier final : public platform::Notifier {
 public:
  void show(platform::DesktopNotification n, Callbacks callbacks) override {
    // A refusal is reported through callbacks.shown before show returns, and nothing is added to
    // shown.
    if (refuse_at_once) return callbacks.shown(fail("no icon to show it on"));
    shown.push_back({std::move(n), std::move(callbacks)});
  }
  void withdraw(const std::string& key) override { withdrawn.push_back(key); }
  // Answers at once with service_up, so a request that needs the probe is settled inside the
  // request call.
  void probe(std::function<void(bool)> done) override { done(service_up); }

  struct Shown {
    platform::DesktopNotification notification;
    Callbacks callbacks;
  };
  std::vector<Shown> shown;
  std::vector<std::string> withdrawn;
  bool service_up = true;
  bool refuse_at_once = false;  // fails inside show, as a missing tray icon does
};

// One fake run of the program: a FakeApp with a window "main", an in-memory file system and a
// recording notifier. Only permissions is rebuilt by restart.
struct Rig {
  Log log;
  FakeApp app{[] {
                auto ctx = std::make_shared<AppContext>();
                ctx->default_window_icon = Icon{1, 1, {0, 0, 0, 255}};
                return ctx;
              }(),
              log};
  FakeWindow& main = app.add_window("main");
  std::shared_ptr<MemoryFileSystem> fs = std::make_shared<MemoryFileSystem>();
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<shell::SitePermissions> permissions;

  // The prompts shown, in order; answer one with answer(i, ...).
  struct Prompt {
    shell::PermissionPrompt prompt;
    std::function<void(PermissionAnswer)> answered;
    bool taken_away = false;
  };
  // Held by shared_ptr because the take-away closure given to the permissions keeps its own
  // reference, which can outlive this vector's entry.
  std::vector<std::shared_ptr<Prompt>> prompts;
  std::vector<std::string> responses;

  Rig() {
    // The notifier is registered once and survives restarts; only the permissions object is
    // replaced.
    app.manage<platform::Notifier>(notifier);
    restart();
  }
  // A new run of the program over the same files.
  void restart() {
    // The decision file shares fs, so a SitePermissions built by a later restart reads what an
    // earlier one wrote. The third argument is a callback that discards its string.
    permissions = std::make_shared<shell::SitePermissions>(
        app, kService,
        std::make_unique<NotificationDecisionFile>(fs, kFile, [](const std::string&) {}));
    app.manage(permissions);
  }

  void request(SitePermission what, const std::string& origin, const std::string& name,
               bool foreign_frame = false) {
    // The response callback turns the verdict into "<name> allowed" or "<name> denied" in
    // responses, which is the order the tests compare.
    permissions->request(
        "main", what, origin, false,
        [this, name](bool allowed) {
          responses.push_back(name + (allowed ? " allowed" : " denied"));
        },
        [this](const shell::PermissionPrompt& p, std::function<void(PermissionAnswer)> answered) {
          auto prompt = std::make_shared<Prompt>(Prompt{p, std::move(answered)});
          prompts.push_back(prompt);
          // The returned function is how the permissions withdraw a shown prompt; here it only
          // marks the prompt so tests can see it was taken away.
          return std::function<void()>([prompt] { prompt->taken_away = true; });
        },
        foreign_frame);
  }
};

TEST(SitePermissionsHost, NotificationAnswerIsAskedOnceAndRemembered) {
  // The same flow runs once per answer, each time on a fresh Rig and file system.
  for (auto answer : {PermissionAnswer::kAllow, PermissionAnswer::kDeny}) {
    Rig rig;
    bool allow = answer == PermissionAnswer::kAllow;
    rig.request(SitePermission::kNotifications, kService, "first");
    // A second request from the same origin while the prompt is still open must join that prompt
    // instead of opening another, and both wait for its answer.
    rig.request(SitePermission::kNotifications, kService, "second");  // while the prompt is up
    ASSERT_EQ(rig.prompts.size(), 1u) << "one prompt answers both";
    EXPECT_EQ(rig.prompts[0]->prompt.text, "网站 127.0.0.1:8443 想要向你发送桌面通知。");
    EXPECT_EQ(rig.prompts[0]->prompt.allow_label, "允许");
    EXPECT_EQ(rig.prompts[0]->prompt.deny_label, "拒绝");
    EXPECT_TRUE(rig.responses.empty());
    rig.prompts[0]->answered(answer);
    std::string word = allow ? " allowed" : " denied";
    EXPECT_EQ(rig.responses, (std::vector<std::string>{"first" + word, "second" + word}));

    // The restart drops all in-memory state, so the answer can only come back through kFile.
    rig.restart();
    rig.request(SitePermission::kNotifications, kService, "after restart");
    EXPECT_EQ(rig.prompts.size(), 1u) << "no second prompt";
    EXPECT_EQ(rig.responses.back(), "after restart" + word);
    EXPECT_EQ(rig.permissions->allowed_origins(),
              allow ? std::vector<std::string>{kService} : std::vector<std::string>{});
    EXPECT_EQ(rig.permissions->denied_origins(),
              allow ? std::vector<std::string>{} : std::vector<std::string>{kService});
  }
}

TEST(SitePermissionsHost, RefusedWithoutAPrompt) {
  struct Case {
    const char* name;
    const char* origin;
    bool service_up;
  } cases[] = {
      {"another origin", "https://other.example", true},
      {"the local page", "qv://localhost", true},
      {"no notification service", kService, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.notifier->service_up = c.service_up;
    rig.request(SitePermission::kNotifications, c.origin, "page");
    EXPECT_TRUE(rig.prompts.empty()) << c.name;
    EXPECT_EQ(rig.responses, std::vector<std::string>{"page denied"}) << c.name;
    EXPECT_EQ(rig.fs->files.count(kFile), 0u) << c.name << ": nothing remembered";
  }
}

TEST(SitePermissionsHost, HiddenWindowHoldsTheQuestionUntilShown) {
  Rig rig;
  // While main is hidden, requests are held instead of prompting. Showing another window releases
  // nothing, and showing main releases both in request order.
  rig.main.visible = false;
  rig.request(SitePermission::kNotifications, kService, "notify");
  rig.request(SitePermission::kLocation, kService, "where");
  EXPECT_TRUE(rig.prompts.empty());
  rig.permissions->window_shown("other");
  EXPECT_TRUE(rig.prompts.empty());
  rig.main.visible = true;
  rig.permissions->window_shown("main");
  ASSERT_EQ(rig.prompts.size(), 2u);
  EXPECT_EQ(rig.prompts[1]->prompt.what, SitePermission::kLocation);
}

TEST(SitePermissionsHost, PageThatLeavesTakesItsQuestionsAlong) {
  Rig rig;
  rig.request(SitePermission::kNotifications, kService, "open");
  rig.main.visible = false;
  rig.request(SitePermission::kCamera, kService, "held");
  // Leaving the page denies the held request and the open one, held first as the expected order
  // shows, and takes the open prompt away.
  rig.permissions->page_left("main");
  EXPECT_TRUE(rig.prompts[0]->taken_away);
  EXPECT_EQ(rig.responses, (std::vector<std::string>{"held denied", "open denied"}));
  // The prompt's answer callback is still callable after it was taken away, but must neither
  // respond again nor save anything.
  rig.prompts[0]->answered(PermissionAnswer::kAllow);  // a late click changes nothing
  EXPECT_EQ(rig.responses.size(), 2u);
  EXPECT_EQ(rig.fs->files.count(kFile), 0u);
  rig.main.visible = true;
  rig.permissions->window_shown("main");
  // The held camera request was dropped on page_left, so showing main again brings up no new
  // prompt.
  EXPECT_EQ(rig.prompts.size(), 1u);
}

TEST(SitePermissionsHost, LocationCameraMicrophoneLastForThisRunOnly) {
  Rig rig;
  rig.request(SitePermission::kLocation, "https://maps.example", "where");
  ASSERT_EQ(rig.prompts.size(), 1u);
  EXPECT_EQ(rig.prompts[0]->prompt.text, "网站 maps.example 想要获取你的位置。");
  // Location answers stay in memory: the denial settles "again" without a prompt, the microphone
  // still asks, and kFile stays absent.
  rig.prompts[0]->answered(PermissionAnswer::kDeny);
  rig.request(SitePermission::kLocation, "https://maps.example", "again");
  rig.request(SitePermission::kMicrophone, "https://maps.example", "mic");
  EXPECT_EQ(rig.prompts.size(), 2u) << "asked again only for what was not answered";
  EXPECT_EQ(rig.responses, (std::vector<std::string>{"where denied", "again denied"}));
  EXPECT_EQ(rig.fs->files.count(kFile), 0u);

  // After the restart the location question is asked again, a third prompt, because nothing was
  // saved.
  rig.restart();
  rig.request(SitePermission::kLocation, "https://maps.example", "next run");
  EXPECT_EQ(rig.prompts.size(), 3u);
}

// A page that holds a frame of another origin may be asking for that frame (one it delegated
// the permission to): the prompt says so, the answer holds for this page load only, and the page's
// own earlier 允许 is not the frame's.
TEST(SitePermissionsHost, PageWithAForeignFrameIsAskedForThisPageLoadOnly) {
  const std::string maps = "https://maps.example";
  struct Step {
    const char* name;
    SitePermission what;
    bool foreign_frame;
    std::optional<PermissionAnswer> answer;  // the user's, when a prompt shows
    bool page_left_before = false;
    const char* expected;  // the response
  };
  using enum SitePermission;
  const std::vector<Step> steps = {
      {"page alone, allowed", kLocation, false, PermissionAnswer::kAllow, false, "allowed"},
      {"page alone again: remembered", kLocation, false, std::nullopt, false, "allowed"},
      {"with a frame: asked anyway", kLocation, true, PermissionAnswer::kAllow, false, "allowed"},
      {"with a frame, same page load", kLocation, true, std::nullopt, false, "allowed"},
      {"with a frame, next page load: asked", kLocation, true, PermissionAnswer::kDeny, true,
       "denied"},
      {"page alone after: its own answer", kLocation, false, std::nullopt, false, "allowed"},
      {"page alone, camera denied", kCamera, false, PermissionAnswer::kDeny, false, "denied"},
      {"with a frame, a denial holds", kCamera, true, std::nullopt, false, "denied"},
  };
  // All steps share one Rig, so each step's outcome depends on the answers given in the steps
  // before it.
  Rig rig;
  for (const Step& step : steps) {
    // page_left ends the page load, which discards answers given for a foreign frame but keeps the
    // page's own.
    if (step.page_left_before) rig.permissions->page_left("main");
    // The prompt count before the request shows whether this step opened a new prompt.
    const size_t prompts = rig.prompts.size();
    rig.responses.clear();
    rig.request(step.what, maps, step.name, step.foreign_frame);
    if (step.answer) {
      ASSERT_EQ(rig.prompts.size(), prompts + 1) << step.name;
      // A request that may come from a foreign frame gets a text without the page's origin, from
      // framed_permission_prompt_text.
      const std::string expected_text = step.foreign_frame
                                            ? framed_permission_prompt_text(step.what)
                                            : permission_prompt_text(step.what, maps);
      EXPECT_EQ(rig.prompts.back()->prompt.text, expected_text) << step.name;
      rig.prompts.back()->answered(*step.answer);
    } else {
      EXPECT_EQ(rig.prompts.size(), prompts) << step.name << ": no prompt";
    }
    EXPECT_EQ(rig.responses, std::vector<std::string>{std::string(step.name) + " " + step.expected})
        << step.name;
  }
}

TEST(SitePermissionsHost, ResetAsksAgain) {
  Rig rig;
  rig.request(SitePermission::kNotifications, kService, "first");
  rig.prompts[0]->answered(PermissionAnswer::kDeny);
  // setup_hook installs the tray actions; "notify-reset" must forget saved answers both in memory
  // and in kFile, as the restart below shows.
  ASSERT_TRUE(app::setup_hook(rig.app));
  rig.app.tray()->activate("notify-reset");
  rig.request(SitePermission::kNotifications, kService, "after reset");
  EXPECT_EQ(rig.prompts.size(), 2u);
  rig.restart();
  EXPECT_TRUE(rig.permissions->denied_origins().empty());
}

TEST(SitePermissionsHost, GrantedNotificationReachesTheDesktopAndItsClickRevealsMain) {
  Rig rig;
  ASSERT_TRUE(app::setup_hook(rig.app));  // the program's reaction to a click
  rig.request(SitePermission::kNotifications, kService, "ask");
  rig.prompts[0]->answered(PermissionAnswer::kAllow);
  // main is hidden before the notification so the click has something to reveal. Clearing the log
  // leaves only the click's effects to compare.
  rig.main.visible = false;
  rig.log.clear();

  std::vector<std::string> page;
  auto key = rig.permissions->notify(
      {kService, "新订单", "订单 42 已到达",
       [&] { page.push_back("clicked, main visible=" + std::to_string(rig.main.visible)); },
       [&] { page.push_back("closed"); }});
  ASSERT_EQ(rig.notifier->shown.size(), 1u);
  const auto& shown = rig.notifier->shown[0];
  EXPECT_EQ(shown.notification.title, "新订单");
  EXPECT_EQ(shown.notification.body, "订单 42 已到达");
  EXPECT_EQ(shown.notification.key, key);
  // An empty result in shown means the desktop took the notification.
  shown.callbacks.shown({});
  shown.callbacks.clicked();
  // The click first shows, unminimizes and focuses main, and only then runs the page's click
  // callback, which therefore sees visible=1.
  EXPECT_EQ(rig.log, (Log{"main.show", "main.unminimize", "main.set_focus"}));
  EXPECT_EQ(page, std::vector<std::string>{"clicked, main visible=1"}) << "revealed first";
  // Once clicked, a later close from the service is not passed on to the page.
  shown.callbacks.closed();  // the service closes it after the click: no news for the page
  EXPECT_EQ(page.size(), 1u);
}

TEST(SitePermissionsHost, NotificationEndings) {
  Rig rig;
  rig.request(SitePermission::kNotifications, kService, "ask");
  rig.prompts[0]->answered(PermissionAnswer::kAllow);
  std::vector<std::string> page;
  auto show = [&](const std::string& origin) {
    // Each notification carries click, close and shown callbacks that record into page, so every
    // ending can be checked for exactly one report.
    return rig.permissions->notify({origin, "t", "b", [&] { page.push_back("clicked"); },
                                    [&] { page.push_back("closed"); },
                                    [&] { page.push_back("shown"); }});
  };

  // A foreign origin gets an empty key, and its close callback runs at once without the notifier
  // being involved.
  EXPECT_TRUE(show("https://other.example").empty());
  EXPECT_EQ(page, std::vector<std::string>{"closed"}) << "another origin never reaches the desktop";
  EXPECT_TRUE(rig.notifier->shown.empty());

  page.clear();
  show(kService);
  // A failure reported through shown turns into a close for the page, never a "shown".
  rig.notifier->shown.back().callbacks.shown(fail("org.freedesktop.DBus.Error.ServiceUnknown"));
  EXPECT_EQ(page, std::vector<std::string>{"closed"}) << "a service that is gone";

  page.clear();
  rig.notifier->refuse_at_once = true;
  // A refusal inside show also yields an empty key, since there is nothing to withdraw later.
  EXPECT_TRUE(show(kService).empty()) << "nothing to withdraw";
  EXPECT_EQ(page, std::vector<std::string>{"closed"}) << "refused inside show: never shown";
  rig.notifier->refuse_at_once = false;

  page.clear();
  show(kService);
  rig.notifier->shown.back().callbacks.shown({});
  rig.notifier->shown.back().callbacks.closed();
  // A second shown after the close is ignored: the page hears "shown" at most once, and only
  // before the end.
  rig.notifier->shown.back().callbacks.shown({});
  EXPECT_EQ(page, (std::vector<std::string>{"shown", "closed"})) << "shown once, before its end";

  page.clear();
  auto key = show(kService);
  // The page's own withdraw passes the key to the notifier and silences every later close or click
  // for that notification.
  rig.permissions->withdraw(key);  // the page closed it
  EXPECT_EQ(rig.notifier->withdrawn, std::vector<std::string>{key});
  rig.notifier->shown.back().callbacks.closed();
  rig.notifier->shown.back().callbacks.clicked();
  EXPECT_TRUE(page.empty()) << "the page is not told of its own close, nor of a late click";

  page.clear();
  // After the decisions are forgotten, kService is refused like a foreign origin: empty key and an
  // immediate close.
  ASSERT_TRUE(rig.permissions->forget_notification_decisions());
  EXPECT_TRUE(show(kService).empty());
  EXPECT_EQ(page, std::vector<std::string>{"closed"}) << "after a reset nothing is shown";
}

// A notification the user may miss leaves its trace in the tray until they come back to `main`.
TEST(SitePermissionsHost, NotificationOutOfSightAsksForAttentionUntilMainComesForward) {
  // Whether the tray must ask for attention in each window state; only a minimized main is also
  // asked to request attention itself.
  struct State {
    const char* name;
    bool visible, minimized, focused;
    bool attention;
    Log log;  // what `main` was asked
  } states[] = {
      {"hidden in the tray", false, false, false, true, {}},
      {"minimised", true, true, false, true, {"main.request_attention"}},
      {"shown behind another window", true, false, false, true, {}},
      {"in front", true, false, true, false, {}},
  };
  using Back = std::function<void(Rig&)>;
  // Every way back to main must clear the tray's attention, whatever state main was in.
  struct Way {
    const char* name;
    Back back;
  } ways[] = {
      {"tray menu", [](Rig& r) { r.app.tray()->activate("show"); }},
      {"tray double click",
       [](Rig& r) {
         shell::TrayEvent event;
         event.kind = shell::TrayEventKind::kDoubleClick;
         r.app.tray()->spec.on_event(*r.app.tray(), event);
       }},
      {"the notification", [](Rig& r) { r.notifier->shown.back().callbacks.clicked(); }},
      {"second launch", [](Rig& r) { app::handover_handler(r.app, {}, ""); }},
      {"window focused", [](Rig& r) { r.main.send(shell::WindowEventKind::kFocused); }},
  };
  for (const State& state : states) {
    for (const Way& way : ways) {
      Rig rig;
      ASSERT_TRUE(app::setup_hook(rig.app));
      rig.request(SitePermission::kNotifications, kService, "ask");
      rig.prompts[0]->answered(PermissionAnswer::kAllow);
      rig.main.visible = state.visible;
      rig.main.minimized = state.minimized;
      rig.main.focused = state.focused;
      rig.log.clear();
      // Null click and close callbacks must be accepted.
      rig.permissions->notify({kService, "新订单", "订单 42", nullptr, nullptr});
      // Attention waits for the notifier's successful shown callback, not for notify itself.
      EXPECT_FALSE(rig.app.tray()->attention) << state.name << ": not before it is on the desktop";
      rig.notifier->shown.back().callbacks.shown({});
      EXPECT_EQ(rig.app.tray()->attention, state.attention) << state.name;
      EXPECT_EQ(rig.log, state.log) << state.name;
      // Losing focus or being resized must not clear attention; only the ways below may.
      rig.main.send(shell::WindowEventKind::kUnfocused);
      rig.main.send(shell::WindowEventKind::kResized);
      EXPECT_EQ(rig.app.tray()->attention, state.attention) << state.name << ": other events";
      way.back(rig);
      EXPECT_FALSE(rig.app.tray()->attention) << state.name << ", back through " << way.name;
    }
  }
}

// When no notification reaches the desktop there must be no tray attention and no call on main,
// whatever the reason.
TEST(SitePermissionsHost, NoAttentionForWhatNeverReachesTheDesktop) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    std::function<void(Rig&)> after_notify;
  } cases[] = {
      {"permission refused", [](Rig& r) { r.prompts[0]->answered(PermissionAnswer::kDeny); }, {}},
      {"permission unanswered", [](Rig&) {}, {}},
      {"refused by the notifier at once",
       [](Rig& r) {
         r.prompts[0]->answered(PermissionAnswer::kAllow);
         r.notifier->refuse_at_once = true;
       },
       {}},
      {"the service failed to show it",
       [](Rig& r) { r.prompts[0]->answered(PermissionAnswer::kAllow); },
       [](Rig& r) { r.notifier->shown.back().callbacks.shown(fail("ServiceUnknown")); }},
      {"withdrawn by the page before it showed",
       [](Rig& r) { r.prompts[0]->answered(PermissionAnswer::kAllow); },
       [](Rig& r) {
         // "page-1" is the key these cases take the first notification of a fresh Rig to have.
         // Withdrawing it before shown must stop the later success from counting.
         r.permissions->withdraw("page-1");
         r.notifier->shown.back().callbacks.shown({});
       }},
  };
  for (const Case& c : cases) {
    Rig rig;
    ASSERT_TRUE(app::setup_hook(rig.app));
    rig.request(SitePermission::kNotifications, kService, "ask");
    c.arrange(rig);
    rig.main.visible = false;
    rig.log.clear();
    rig.permissions->notify({kService, "t", "b", nullptr, nullptr});
    if (c.after_notify) c.after_notify(rig);
    EXPECT_FALSE(rig.app.tray()->attention) << c.name;
    EXPECT_TRUE(rig.log.empty()) << c.name;
  }
}

TEST(SitePermissionsHost, NotificationLimits) {
  using namespace std::chrono_literals;
  Rig rig;
  rig.request(SitePermission::kNotifications, kService, "ask");
  rig.prompts[0]->answered(PermissionAnswer::kAllow);
  // The clock is fixed and moves only through now, so the rate window depends on the test alone.
  auto now = NotificationRate::Clock::time_point{};
  rig.permissions->clock = [&] { return now; };
  std::vector<std::string> page;
  auto show = [&](const std::string& title, const std::string& tag = "") {
    return rig.permissions->notify({kService,
                                    title,
                                    std::string(1000, 'b'),
                                    {},
                                    [&page, title] { page.push_back("closed " + title); },
                                    {},
                                    tag});
  };

  // 100 notifications 10 ms apart span one second, well inside a single minute.
  for (int i = 0; i < 100; ++i) {
    show("n" + std::to_string(i));
    now += 10ms;
  }
  // Only kNotificationsPerMinute of them reach the notifier; each of the others is closed at once
  // instead of waiting for room.
  ASSERT_EQ(rig.notifier->shown.size(), kNotificationsPerMinute) << "a few of 100 in a second";
  EXPECT_EQ(page.size(), 100 - kNotificationsPerMinute) << "the rest are closed, not held";
  EXPECT_EQ(page.back(), "closed n99");
  const auto& first = rig.notifier->shown[0].notification;
  // A body of 1000 'b' is cut to kNotificationBodyChars - 1 characters, and kEllipsis is added.
  EXPECT_EQ(first.body, std::string(kNotificationBodyChars - 1, 'b') + kEllipsis);
  // Still inside the same minute, so this notification is dropped and gets an empty key.
  EXPECT_TRUE(show(std::string(300, 't')).empty()) << "dropped while over the limit";

  // A minute later the limit admits notifications again; the long title is cut like the body,
  // using kNotificationTitleChars.
  now += 1min;
  page.clear();
  auto progress = show(std::string(300, 't'), "progress");
  EXPECT_EQ(rig.notifier->shown.back().notification.title,
            std::string(kNotificationTitleChars - 1, 't') + kEllipsis);
  auto other = show("other", "other tag");
  // A second "progress" withdraws the earlier one by its key, and its page gets no close for that.
  auto update = show("update", "progress");
  EXPECT_EQ(rig.notifier->withdrawn, std::vector<std::string>{progress})
      << "the same tag takes the earlier one's place";
  EXPECT_TRUE(page.empty()) << "the replaced one leaves without news for the page";
  // Ending the update leaves no live "progress", so the next one with that tag withdraws nothing.
  rig.notifier->shown.back().callbacks.closed();  // the update ends
  show("again", "progress");
  EXPECT_EQ(rig.notifier->withdrawn, std::vector<std::string>{progress})
      << "an ended namesake is not withdrawn again";
  // Distinct tags keep their own keys.
  EXPECT_NE(other, update);
}

}  // namespace
}  // namespace qv::test
