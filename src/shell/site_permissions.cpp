/*
 * Answers pages' permission requests and shows granted pages' desktop notifications. A request
 * passes through request, which may first probe the notifier. It then goes to decide, which
 * allows, denies, holds it in held_ until window_shown, or hands it to ask. ask merges identical
 * questions into one Open prompt, and answer records the choice and calls every responder;
 * page_left refuses whatever is still pending for a window. notify, withdraw and forget keep
 * shown_ and tagged_ in step with the notifier's callbacks. Every deferred callback holds a
 * weak_ptr to alive_, so callbacks that arrive after this object is gone do nothing.
 */
#include "shell/site_permissions.h"

#include <cstdio>

#include "core/build_info.h"
#include "platform/notifier.h"

namespace qv::shell {

// A request still waiting for its answer; it is shared so the notifier's probe callback and held_
// can both keep it.
struct SitePermissions::Waiting {
  std::string label;
  PermissionRequest request;
  Respond respond;
  ShowPrompt show;
};

// One prompt on screen answers every request that asked the same while it was up.
struct SitePermissions::Open {
  std::string label;
  SitePermission what;
  std::string origin;
  bool foreign_frame = false;
  // Each responder is called once, with the one answer the user gives to the shared prompt.
  std::vector<Respond> responders;
  // What show returned; page_left calls it to remove the prompt when the page goes unanswered.
  std::function<void()> take_away;
};

namespace {

std::string prompt_key(const std::string& label, SitePermission what, const std::string& origin,
                       bool foreign_frame = false) {
  return label + '\n' + std::to_string(static_cast<int>(what)) + '\n' + origin +
         (foreign_frame ? "\nframes" : "");
}

}  // namespace

SitePermissions::SitePermissions(App& app, std::string service_origin,
                                 std::unique_ptr<NotificationDecisionFile> decisions)
    : app_(app), service_origin_(std::move(service_origin)), decisions_(std::move(decisions)) {}

// Once this object is destroyed, alive_ goes with it, so weak copies held by pending callbacks
// fail to lock and those callbacks return.
SitePermissions::~SitePermissions() { *alive_ = false; }

bool SitePermissions::window_visible(const std::string& label) const {
  auto window = app_.get_window(label);
  // A window that is missing, hidden or minimised counts as not visible.
  return window && window->is_visible() && !window->is_minimized();
}

std::optional<PermissionAnswer> SitePermissions::known(SitePermission what,
                                                       const std::string& origin) const {
  // Notification answers come from the decision file and outlive the run; other answers live only
  // in this_run_.
  if (what == SitePermission::kNotifications) return decisions_->find(origin);
  auto it = this_run_.find({origin, what});
  if (it == this_run_.end()) return std::nullopt;
  return it->second;
}

std::optional<PermissionAnswer> SitePermissions::known(const std::string& label,
                                                       const PermissionRequest& request) const {
  // A foreign frame first uses an answer given to this page load. A remembered allow gives
  // nothing, so the user is asked again; a remembered deny still holds.
  auto remembered = known(request.what, request.origin);
  if (!request.foreign_frame) return remembered;
  if (auto it = this_page_.find(prompt_key(label, request.what, request.origin));
      it != this_page_.end())
    return it->second;
  // A frame the page delegated to inherits no 允许 of the page's; a 拒绝 costs nobody anything.
  if (remembered == PermissionAnswer::kDeny) return remembered;
  return std::nullopt;
}

PermissionState SitePermissions::state(SitePermission what, const std::string& origin) const {
  return permission_state(what, origin, service_origin_, known(what, origin));
}

void SitePermissions::request(const std::string& window_label, SitePermission what,
                              const std::string& origin, bool user_gesture, Respond respond,
                              ShowPrompt show, bool foreign_frame) {
  // window_visible starts false here and is filled in by decide, at the moment of deciding.
  auto waiting =
      std::make_shared<Waiting>(Waiting{window_label,
                                        {what, origin, false, user_gesture, foreign_frame},
                                        std::move(respond),
                                        std::move(show)});
  // Only a question the user would be asked depends on the desktop having a service at all.
  auto* notifier = app_.state<platform::Notifier>();
  // Only a notification request from the service origin with no answer yet can reach a prompt.
  // Everything else is decided as if a notifier were available; without a notifier a possible
  // prompt is decided as unavailable.
  bool would_ask = what == SitePermission::kNotifications && origin == service_origin_ &&
                   !known(window_label, waiting->request);
  if (!would_ask) return decide(std::move(waiting), true);
  if (!notifier) return decide(std::move(waiting), false);
  std::weak_ptr<bool> alive = alive_;
  // The probe may answer later; waiting is captured by shared_ptr, so it survives until then.
  notifier->probe([this, alive, waiting](bool available) {
    if (alive.lock()) decide(waiting, available);
  });
}

void SitePermissions::decide(std::shared_ptr<Waiting> waiting, bool notifications_available) {
  auto& request = waiting->request;
  request.window_visible = window_visible(waiting->label);
  // The verdict comes from the core rule, given the visibility, the known answer and whether
  // notifications can be shown.
  switch (decide_permission(request, service_origin_, known(waiting->label, request),
                            notifications_available)) {
    case PermissionVerdict::kAllow:
      return waiting->respond(true);
    case PermissionVerdict::kDeny:
      return waiting->respond(false);
    case PermissionVerdict::kWaitUntilShown:
      // Kept until window_shown for this label, or refused by page_left.
      held_.push_back(std::move(waiting));
      return;
    case PermissionVerdict::kAsk:
      return ask(std::move(waiting));
  }
}

void SitePermissions::ask(std::shared_ptr<Waiting> waiting) {
  const auto& request = waiting->request;
  std::string key = prompt_key(waiting->label, request.what, request.origin, request.foreign_frame);
  // An open prompt with the same key absorbs the request. Because the key includes the
  // foreign-frame flag, a framed and an unframed question about one origin get separate prompts.
  if (auto it = open_.find(key); it != open_.end()) {
    it->second->responders.push_back(std::move(waiting->respond));
    return;
  }
  auto open = std::make_shared<Open>(Open{waiting->label,
                                          request.what,
                                          request.origin,
                                          request.foreign_frame,
                                          {std::move(waiting->respond)},
                                          {}});
  open_[key] = open;
  PermissionPrompt prompt{request.what, request.origin,
                          request.foreign_frame
                              ? framed_permission_prompt_text(request.what)
                              : permission_prompt_text(request.what, request.origin)};
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<Open> still_open = open;
  // The answer is ignored if this object is gone or page_left has already dropped the Open, even
  // when the prompt UI reports late.
  open->take_away = waiting->show(prompt, [this, alive, still_open, key](PermissionAnswer a) {
    if (!alive.lock() || !still_open.lock()) return;
    answer(key, a);
  });
}

void SitePermissions::answer(const std::string& key, PermissionAnswer answer) {
  auto it = open_.find(key);
  if (it == open_.end()) return;
  auto open = it->second;
  // The entry is erased before responders run, so a responder that asks again opens a fresh prompt
  // instead of joining this one.
  open_.erase(it);
  if (open->foreign_frame) {
    // Stored without the "frames" suffix, which is the key the known() overload for a label looks
    // up.
    this_page_[prompt_key(open->label, open->what, open->origin)] = answer;
  } else if (open->what == SitePermission::kNotifications) {
    // The answer holds for this run even when the file cannot take it.
    if (auto saved = decisions_->remember(open->origin, answer); !saved)
      std::fprintf(stderr, "notification answer not saved: %s\n", saved.error().message.c_str());
  } else {
    this_run_[{open->origin, open->what}] = answer;
  }
  for (auto& respond : open->responders) respond(answer == PermissionAnswer::kAllow);
  // Questions held for another window may be answered by this one now.
}

void SitePermissions::window_shown(const std::string& window_label) {
  std::vector<std::shared_ptr<Waiting>> now;
  // Matches are collected first and decided afterwards, because decide may push them back into
  // held_ and held_ must not change while erase_if runs.
  std::erase_if(held_, [&](auto& waiting) {
    if (waiting->label != window_label) return false;
    now.push_back(waiting);
    return true;
  });
  for (auto& waiting : now) {
    // Re-decided as if no user gesture came with the request.
    waiting->request.user_gesture = false;
    decide(waiting, true);
  }
}

void SitePermissions::page_left(const std::string& window_label) {
  const std::string prefix = window_label + '\n';
  // Answers scoped to the page load end with it; remembered answers stay.
  std::erase_if(this_page_,
                [&](const auto& answered) { return answered.first.starts_with(prefix); });
  std::vector<Respond> refused;
  std::vector<std::function<void()>> take_away;
  std::erase_if(held_, [&](auto& waiting) {
    if (waiting->label != window_label) return false;
    refused.push_back(std::move(waiting->respond));
    return true;
  });
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->second->label != window_label) {
      ++it;
      continue;
    }
    for (auto& r : it->second->responders) refused.push_back(std::move(r));
    if (it->second->take_away) take_away.push_back(std::move(it->second->take_away));
    it = open_.erase(it);
  }
  // Prompts are taken away before refusals are sent, and both happen only after the maps are
  // settled, so callbacks see a consistent state.
  for (auto& t : take_away) t();
  for (auto& r : refused) r(false);
}

std::string SitePermissions::notify(PageNotification n) {
  auto* notifier = app_.state<platform::Notifier>();
  // Only the service origin, with allow recorded in the file, may show notifications.
  bool granted =
      n.origin == service_origin_ && decisions_->find(n.origin) == PermissionAnswer::kAllow;
  // Without permission, a notifier or the rate limiter's admission, the page hears closed at once
  // and gets an empty key.
  if (!granted || !notifier || !rate_.admit(n.origin, clock())) {
    if (n.closed) n.closed();
    return {};
  }
  // Keys run "page-1", "page-2" and so on, and serve as the notifier's id for withdrawal.
  std::string key = "page-" + std::to_string(++next_key_);
  if (!n.tag.empty()) {
    // It takes the place of its namesake, which leaves without news for the page.
    if (auto it = tagged_.find({n.origin, n.tag}); it != tagged_.end())
      withdraw(std::string(it->second));  // a copy: withdrawing erases the entry
    tagged_[{n.origin, n.tag}] = key;
  }
  // The three callbacks share this flag, so whichever comes first ends the notification, and
  // withdraw silences all of them.
  auto live = std::make_shared<bool>(true);  // false once withdrawn or over
  shown_[key] = live;
  std::weak_ptr<bool> alive = alive_;
  auto over = [this, alive, key] {
    if (alive.lock()) forget(key);
  };
  platform::Notifier::Callbacks callbacks;
  // A successful show does not end the notification; a failed one ends it and reports closed.
  callbacks.shown = [this, alive, live, over, closed = n.closed,
                     shown = n.shown](Result<void> outcome) {
    if (!*live) return;
    if (outcome) {
      if (alive.lock() && on_notification_shown) on_notification_shown(app_);
      if (shown) shown();
      return;
    }
    *live = false;
    over();
    if (closed) closed();
  };
  // Needs alive, since on_notification_click is reached through this.
  callbacks.clicked = [this, alive, live, over, clicked = n.clicked] {
    if (!*live || !alive.lock()) return;
    *live = false;
    over();
    if (on_notification_click) on_notification_click(app_);
    if (clicked) clicked();
  };
  callbacks.closed = [live, over, closed = n.closed] {
    if (!*live) return;
    *live = false;
    over();
    if (closed) closed();
  };
  // Titles and bodies are cut to their character limits.
  notifier->show({cut_to_chars(n.title, kNotificationTitleChars),
                  cut_to_chars(n.body, kNotificationBodyChars), "", key},
                 std::move(callbacks));
  // Refused at once: there is nothing left to withdraw.
  return *live ? key : std::string();
}

void SitePermissions::forget(const std::string& key) {
  shown_.erase(key);
  // Removes any tag entry that still points at this key, so a later notification with that tag
  // withdraws nothing.
  std::erase_if(tagged_, [&](const auto& named) { return named.second == key; });
}

void SitePermissions::withdraw(const std::string& key) {
  auto it = shown_.find(key);
  if (it == shown_.end()) return;
  *it->second = false;
  forget(key);
  if (auto* notifier = app_.state<platform::Notifier>()) notifier->withdraw(key);
}

std::vector<std::string> SitePermissions::allowed_origins() const {
  // Only the service's answer counts, whatever else the file may hold.
  std::vector<std::string> out;
  for (auto& origin : decisions_->origins(PermissionAnswer::kAllow))
    if (origin == service_origin_) out.push_back(origin);
  return out;
}

std::vector<std::string> SitePermissions::denied_origins() const {
  // Unlike allowed_origins, every denied origin in the file is reported.
  return decisions_->origins(PermissionAnswer::kDeny);
}

Result<void> SitePermissions::forget_notification_decisions() { return decisions_->forget_all(); }

void install_site_permissions(App& app, std::shared_ptr<platform::Notifier> notifier,
                              std::shared_ptr<xdg::FileSystem> fs,
                              const std::string& decisions_path) {
  // The notifier goes into the shared state first; request and notify look it up there on each
  // call.
  app.manage<platform::Notifier>(std::move(notifier));
  auto decisions = std::make_unique<NotificationDecisionFile>(
      std::move(fs), decisions_path, [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
      });
  app.manage(std::make_shared<SitePermissions>(app, service_origin(build_info::kServiceHost),
                                               std::move(decisions)));
}

}  // namespace qv::shell
