// The host's side of what pages may use of the desktop: the answers to permission requests and
// the desktop notifications of granted pages. Portable; an engine's view reports what its page
// asks for and shows the prompt the host hands it (GTK: shell/gtk/permission_prompt_gtk.cpp).
//
// An engine's view calls, for its window label:
//   - state(...) when its page reads a permission's state (Notification.permission and the like);
//   - request(...) for each permission request of its page, with a way to show the host's own
//     prompt (outside the page) and a way to answer the engine;
//   - window_shown(label) when its window becomes visible (held questions are asked then);
//   - page_left(label) when its top document goes (open questions end as refused, unremembered);
//   - notify(...) for each notification its page shows, withdraw(key) when the page closes one;
//   - allowed_origins() / denied_origins() to tell a new page process what was decided before.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/page_notifications.h"
#include "core/site_permissions.h"
#include "platform/notifier.h"
#include "shell/shell.h"

namespace qv::shell {

struct PermissionPrompt {
  SitePermission what = SitePermission::kNotifications;
  std::string origin;
  std::string text;  // the question: which site, what it wants
  std::string allow_label = kAllowLabel;
  std::string deny_label = kDenyLabel;
};

class SitePermissions {
 public:
  // Shows the prompt and calls `answered` once, when the user chose; returns what takes the
  // prompt away unanswered.
  using ShowPrompt = std::function<std::function<void()>(
      const PermissionPrompt&, std::function<void(PermissionAnswer)> answered)>;
  using Respond = std::function<void(bool allowed)>;

  SitePermissions(App& app, std::string service_origin,
                  std::unique_ptr<NotificationDecisionFile> decisions);
  ~SitePermissions();
  SitePermissions(const SitePermissions&) = delete;
  SitePermissions& operator=(const SitePermissions&) = delete;

  // `respond` is called exactly once: at once, after the user's answer, or refused when the
  // page leaves first. The window's visibility is looked up by its label. `foreign_frame`: the
  // page holds a frame of another origin, which may be the asker (the prompt says so, and the
  // answer holds for this page load only).
  void request(const std::string& window_label, SitePermission what, const std::string& origin,
               bool user_gesture, Respond respond, ShowPrompt show, bool foreign_frame = false);
  void window_shown(const std::string& window_label);
  // What the page reads of a permission before asking.
  PermissionState state(SitePermission what, const std::string& origin) const;
  void page_left(const std::string& window_label);

  struct PageNotification {
    std::string origin;
    std::string title;
    std::string body;
    std::function<void()> clicked;  // the page's onclick
    std::function<void()> closed;   // gone without a click, or never shown
    std::function<void()> shown;    // on the desktop now (before any click or close)
    std::string tag;                // a later one with the same tag takes its place
  };
  // Shows a granted page's notification on the desktop, its texts cut short; anything else, and
  // anything over the site's few a minute, is closed at once. Returns a key for withdraw (empty
  // when nothing was shown).
  std::string notify(PageNotification notification);
  // The page closed its notification: it leaves the desktop without telling the page again.
  void withdraw(const std::string& key);

  std::vector<std::string> allowed_origins() const;
  std::vector<std::string> denied_origins() const;
  // The user takes the notification answers back: the next request asks again.
  Result<void> forget_notification_decisions();

  // What the program does when the user clicks one of the page's notifications (before the
  // page hears of it): set by the program, e.g. reveal the main window.
  std::function<void(App&)> on_notification_click;
  // What the program does once one of the page's notifications is on the desktop (e.g. ask for
  // the user's attention while the window is out of sight).
  std::function<void(App&)> on_notification_shown;
  // The time the notification limits count by; tests set their own.
  std::function<NotificationRate::Clock::time_point()> clock = NotificationRate::Clock::now;

 private:
  struct Waiting;
  struct Open;
  void decide(std::shared_ptr<Waiting> waiting, bool notifications_available);
  void ask(std::shared_ptr<Waiting> waiting);
  void answer(const std::string& key, PermissionAnswer answer);
  std::optional<PermissionAnswer> known(SitePermission what, const std::string& origin) const;
  std::optional<PermissionAnswer> known(const std::string& label,
                                        const PermissionRequest& request) const;
  bool window_visible(const std::string& label) const;
  void forget(const std::string& key);  // a notification of the page's is over

  App& app_;
  std::string service_origin_;
  std::unique_ptr<NotificationDecisionFile> decisions_;
  std::map<std::pair<std::string, SitePermission>, PermissionAnswer> this_run_;
  // Answers given while the page held a foreign frame, by window+origin+what, until the page goes.
  std::map<std::string, PermissionAnswer> this_page_;
  std::vector<std::shared_ptr<Waiting>> held_;          // until their window is shown
  std::map<std::string, std::shared_ptr<Open>> open_;   // prompts on screen, by window+origin+what
  std::map<std::string, std::shared_ptr<bool>> shown_;  // notifications on the desktop, by key
  std::map<std::pair<std::string, std::string>, std::string> tagged_;  // origin+tag -> key
  NotificationRate rate_;
  unsigned long next_key_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Keeps the desktop's notifier and the answers to pages' permission requests in the application's
// state (platform::Notifier, SitePermissions), the notification answers in the file at
// `decisions_path` of `fs` (beside the engine's profile). A file that cannot be written says so
// on stderr; the answers then hold for this run.
void install_site_permissions(App& app, std::shared_ptr<platform::Notifier> notifier,
                              std::shared_ptr<xdg::FileSystem> fs,
                              const std::string& decisions_path);

}  // namespace qv::shell
