// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus. GNotification would need a registered
// GApplication, which this program is not; the plain service needs nothing of the kind.
#include <gio/gio.h>

#include <map>

#include "core/page_notifications.h"
#include "platform/glib_owners.h"
#include "platform/notifier.h"

namespace qv::platform {
namespace {

// Shows desktop notifications over D-Bus. FreedesktopNotifier forwards to a shared State, which
// connects to the session bus on first use and subscribes to the service's ActionInvoked and
// NotificationClosed signals. Each show first asks GetCapabilities whether the body needs markup
// escaping, then calls Notify. Until Notify answers, the notification waits in pending_; after
// that it lives in shown_ under the id the service returned. Signals look that id up to run
// clicked or closed once, and withdraw flags pending entries or closes shown ones by key. Async
// callbacks hold only weak pointers, so replies that arrive after the notifier is gone are
// dropped.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A service that does not answer within this counts as none: nothing waits on it for long.
constexpr int kCallTimeoutMs = 3000;

// One show's key and callbacks. withdrawn is set when withdraw runs while the calls are still in
// flight, so the result is dropped or closed instead of reported.
struct Shown {
  std::string key;
  Notifier::Callbacks callbacks;
  bool withdrawn = false;
};

class State {
 public:
  State(std::string app_name, std::string icon_name, std::optional<Icon> icon)
      : app_name_(std::move(app_name)), icon_name_(std::move(icon_name)), icon_(std::move(icon)) {}

  // The session bus, connected once; none when the session has no bus.
  GDBusConnection* bus(const std::shared_ptr<State>& self) {
    // A failed connection is remembered: later calls return null at once without trying the bus
    // again.
    if (bus_ || bus_failed_) return bus_.get();
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus_) {
      bus_failed_ = true;
      return nullptr;
    }
    // Each subscription owns its own heap weak_ptr, which drop frees when the subscription ends. A
    // signal arriving after State is destroyed then finds an expired pointer.
    auto* weak = new std::weak_ptr<State>(self);
    auto drop = [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); };
    action_sub_ = glib::Subscription(
        bus_.get(), g_dbus_connection_signal_subscribe(
                        bus_.get(), kService, kInterface, "ActionInvoked", kPath, nullptr,
                        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, weak, drop));
    closed_sub_ = glib::Subscription(
        bus_.get(), g_dbus_connection_signal_subscribe(
                        bus_.get(), kService, kInterface, "NotificationClosed", kPath, nullptr,
                        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, new std::weak_ptr<State>(self), drop));
    return bus_.get();
  }

  // A floating value, for the call that takes it.
  GVariant* notify_parameters(const DesktopNotification& n) const {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // "default" is the notification's body being clicked.
    g_variant_builder_add(&actions, "s", "default");
    // The label shown for the default action.
    g_variant_builder_add(&actions, "s", "打开");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // icon_name_ also serves as the desktop-entry hint.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(icon_name_.c_str()));
    // An explicit image file wins. Otherwise the program's icon goes as raw pixels, but only when
    // its buffer is exactly width by height RGBA.
    if (!n.icon_path.empty()) {
      g_variant_builder_add(&hints, "{sv}", "image-path",
                            g_variant_new_string(n.icon_path.c_str()));
    } else if (icon_ && icon_->width && icon_->rgba.size() == 4ull * icon_->width * icon_->height) {
      // The program's own image travels with the notification, so it shows even where the
      // icon theme does not have the program's icon installed.
      GVariant* pixels =
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon_->rgba.data(), icon_->rgba.size(), 1);
      // The fields are width, height, row stride, alpha present, 8 bits per sample and 4 channels:
      // a 48 by 48 icon sends stride 192 and 9216 bytes.
      g_variant_builder_add(&hints, "{sv}", "image-data",
                            g_variant_new("(iiibii@ay)", static_cast<int>(icon_->width),
                                          static_cast<int>(icon_->height),
                                          static_cast<int>(icon_->width * 4), TRUE, 8, 4, pixels));
    }
    // A replaces-id of 0 asks for a new notification, and a timeout of -1 leaves the expiry to the
    // service.
    return g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, icon_name_.c_str(),
                         n.title.c_str(), n.body.c_str(), &actions, &hints, -1);
  }

  void show(const std::shared_ptr<State>& self, DesktopNotification n,
            Notifier::Callbacks callbacks) {
    GDBusConnection* connection = bus(self);
    if (!connection) {
      // Without a bus the failure is reported at once, inside the caller's show.
      if (callbacks.shown) callbacks.shown(fail("no session bus"));
      return;
    }
    // pending_ and the in-flight Call share the Shown, so withdraw can flag it by key before the
    // service answers.
    auto shown = std::make_shared<Shown>(Shown{n.key, std::move(callbacks)});
    pending_.push_back(shown);
    // Asked each time: the service may have been replaced by one that renders otherwise.
    g_dbus_connection_call(
        connection, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // The Call owns itself across both async steps: it is released to Notify, or freed here
          // when the State is gone.
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          glib::VariantPtr reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
          auto state = call->state.lock();
          if (!state) return;
          // A service that does not say is taken to render markup: escaped text still reads.
          if (!reply || renders_markup(reply.get()))
            call->notification.body = escape_notification_markup(call->notification.body);
          state->notify(std::move(call));
        },
        new Call{self, shown, std::move(n)});
  }

  struct Call {
    std::weak_ptr<State> state;
    std::shared_ptr<Shown> shown;
    DesktopNotification notification;
  };

  // Reads the first child of the (as) reply and looks for "body-markup".
  static bool renders_markup(GVariant* capabilities) {
    glib::VariantPtr list(g_variant_get_child_value(capabilities, 0));
    for (gsize i = 0, count = g_variant_n_children(list.get()); i < count; ++i) {
      const gchar* name = nullptr;
      g_variant_get_child(list.get(), i, "&s", &name);
      if (g_strcmp0(name, "body-markup") == 0) return true;
    }
    return false;
  }

  void notify(std::unique_ptr<Call> call) {
    // Withdrawn during GetCapabilities: Notify is never sent and no callback runs.
    if (call->shown->withdrawn) {
      std::erase_if(pending_, [&](auto& p) { return p == call->shown; });
      return;
    }
    GVariant* parameters = notify_parameters(call->notification);
    g_dbus_connection_call(
        bus_.get(), kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          glib::ErrorPtr error;
          glib::VariantPtr reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          if (auto state = call->state.lock()) state->reply(*call->shown, reply.get(), error);
        },
        call.release());
  }

  void reply(Shown& shown, GVariant* reply, const glib::ErrorPtr& error) {
    // The Call still holds the Shown, so the reference stays valid after it leaves pending_.
    std::erase_if(pending_, [&](auto& p) { return p.get() == &shown; });
    if (!reply) {
      std::string message = error.message("no answer");
      if (!shown.withdrawn && shown.callbacks.shown) shown.callbacks.shown(fail(message));
      return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    // Withdrawn while Notify was in flight: it is closed now that its id is known, and shown never
    // runs.
    if (shown.withdrawn) return close(id);
    shown_[id] = std::move(shown);
    // The callback is copied out before it runs, so it may call show or withdraw itself.
    auto callback = shown_[id].callbacks.shown;
    if (callback) callback({});
  }

  void withdraw(const std::string& key) {
    // An empty key never matches, so notifications shown without a key cannot be withdrawn.
    if (key.empty()) return;
    for (auto& p : pending_)
      if (p->key == key) p->withdrawn = true;
    for (auto it = shown_.begin(); it != shown_.end();) {
      if (it->second.key != key) {
        ++it;
        continue;
      }
      guint32 id = it->first;
      // The entry goes before the close, so the NotificationClosed signal that follows finds
      // nothing and closed is not run.
      it = shown_.erase(it);
      close(id);
    }
  }

  void close(guint32 id) {
    if (!bus_) return;
    // Fire-and-forget: no reply handler, and a failure goes unnoticed.
    g_dbus_connection_call(bus_.get(), kService, kPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, nullptr, nullptr, nullptr);
  }

  void probe(const std::shared_ptr<State>& self, std::function<void(bool)> done) {
    GDBusConnection* connection = bus(self);
    if (!connection) return done(false);
    // Owned by the reply handler, which runs done exactly once, with false on any error or
    // time-out.
    auto* boxed = new std::function<void(bool)>(std::move(done));
    // Asking the service itself also starts one that the bus can activate.
    g_dbus_connection_call(
        connection, kService, kPath, kInterface, "GetServerInformation", nullptr,
        G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(bool)>> done(
              static_cast<std::function<void(bool)>*>(data));
          glib::VariantPtr reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
          (*done)(reply != nullptr);
        },
        boxed);
  }

 private:
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* name, GVariant* parameters, gpointer data) {
    auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
    if (!state) return;
    guint32 id = 0;
    if (g_strcmp0(name, "ActionInvoked") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      const gchar* action = nullptr;
      // The action string is not consulted: any action on a known id counts as a click.
      g_variant_get(parameters, "(u&s)", &id, &action);
      auto it = state->shown_.find(id);
      if (it == state->shown_.end()) return;
      auto callback = std::move(it->second.callbacks.clicked);
      state->shown_.erase(
          it);  // a click ends it; the service's closing signal that follows is not news
      if (callback) callback();
    } else if (g_strcmp0(name, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 reason = 0;
      // Any closing reason runs closed, so a notification closed after a click has already left
      // shown_ and stays silent.
      g_variant_get(parameters, "(uu)", &id, &reason);
      auto it = state->shown_.find(id);
      if (it == state->shown_.end()) return;
      auto callback = std::move(it->second.callbacks.closed);
      state->shown_.erase(it);
      if (callback) callback();
    }
  }

  std::string app_name_, icon_name_;
  std::optional<Icon> icon_;
  glib::Ref<GDBusConnection> bus_;
  bool bus_failed_ = false;
  glib::Subscription action_sub_, closed_sub_;
  // Shows still waiting for the Notify reply, before they have an id.
  std::vector<std::shared_ptr<Shown>> pending_;
  // Notifications on screen, by the id the service gave them.
  std::map<guint32, Shown> shown_;
};

class FreedesktopNotifier final : public Notifier {
 public:
  FreedesktopNotifier(std::string app_name, std::string icon_name, std::optional<Icon> icon)
      : state_(
            std::make_shared<State>(std::move(app_name), std::move(icon_name), std::move(icon))) {}
  void show(DesktopNotification notification, Callbacks callbacks) override {
    // state_ passes itself in, so the State can hand weak pointers to the bus callbacks.
    state_->show(state_, std::move(notification), std::move(callbacks));
  }
  void withdraw(const std::string& key) override { state_->withdraw(key); }
  void probe(std::function<void(bool)> done) override { state_->probe(state_, std::move(done)); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

std::shared_ptr<Notifier> make_notifier(std::string app_name, std::string icon_name,
                                        std::optional<Icon> icon) {
  return std::make_shared<FreedesktopNotifier>(std::move(app_name), std::move(icon_name),
                                               std::move(icon));
}

}  // namespace qv::platform
