// The notification-area icon on Linux: an Ayatana AppIndicator (StatusNotifierItem with its menu
// exported over dbusmenu; Ayatana itself falls back to an XEmbed icon where no host listens, and
// registers again whenever a host appears).
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/runtime_dir.h"
#include "shell/gtk/gtk_parts.h"

namespace qv {
// The tray's "needs attention" image, compiled in from icons/.
extern const std::string_view kTrayAttentionIconPng;
}  // namespace qv

namespace qv::shell::gtk {
namespace {

// A widget we keep: destroyed (which detaches it from its parents) and released with us.
struct WidgetRelease {
  void operator()(GtkWidget* widget) const {
    gtk_widget_destroy(widget);
    g_object_unref(widget);
  }
};
using WidgetPtr = std::unique_ptr<GtkWidget, WidgetRelease>;

WidgetPtr keep(GtkWidget* floating) { return WidgetPtr(GTK_WIDGET(g_object_ref_sink(floating))); }

// The image files the indicator points at; removed with the icon.
class IconFile {
 public:
  IconFile() = default;
  ~IconFile() {
    for (const std::string& path : paths_) unlink(path.c_str());
    if (!own_folder_.empty()) rmdir(own_folder_.c_str());
  }

  // The program's runtime folder, or where that cannot be had (a folder of that name in a
  // shared /tmp that is not ours), a fresh private folder of the image's own.
  Result<std::string> folder(const std::string& identifier) {
    if (auto dir = platform::private_runtime_dir(identifier)) return dir;
    glib::ErrorPtr error;
    glib::Chars made(g_dir_make_tmp("quorvale-tray-XXXXXX", error.out()));
    if (!made) return fail(error.message("cannot make a folder for the tray icon"));
    own_folder_ = made.get();
    return own_folder_;
  }
  IconFile(const IconFile&) = delete;
  IconFile& operator=(const IconFile&) = delete;

  Result<void> write(const std::string& dir, const std::string& name, const Icon& icon) {
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != 4ull * icon.width * icon.height)
      return fail("the tray icon image is malformed");
    glib::Ref<GdkPixbuf> pixbuf = pixbuf_from_rgba(icon);
    return place(dir, name, [&](const std::string& temp) -> Result<void> {
      glib::ErrorPtr error;
      if (!gdk_pixbuf_save(pixbuf.get(), temp.c_str(), "png", error.out(), nullptr))
        return fail(error.message("cannot write the tray icon image"));
      return {};
    });
  }

  // An image that is PNG already.
  Result<void> write_png(const std::string& dir, const std::string& name, std::string_view png) {
    return place(dir, name, [&](const std::string& temp) -> Result<void> {
      glib::ErrorPtr error;
      if (!g_file_set_contents(temp.c_str(), png.data(), static_cast<gssize>(png.size()),
                               error.out()))
        return fail(error.message("cannot write the tray icon image"));
      return {};
    });
  }

 private:
  // Whole or absent: a host never reads a half-written image.
  Result<void> place(const std::string& dir, const std::string& name,
                     const std::function<Result<void>(const std::string& temp)>& write) {
    const std::string path = dir + "/" + name + ".png";
    const std::string temp = path + ".tmp";
    if (auto written = write(temp); !written) {
      unlink(temp.c_str());
      return written;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
      unlink(temp.c_str());
      return fail("cannot place the tray icon image");
    }
    paths_.push_back(path);
    return {};
  }

  std::vector<std::string> paths_;
  std::string own_folder_;
};

class IndicatorTray final : public Tray {
 public:
  IndicatorTray(App& app, TraySpec spec) : app_(app), spec_(std::move(spec)) {}

  ~IndicatorTray() override {
    *alive_ = false;
    if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  }

  Result<void> build() {
    const std::string& identifier = app_.context().config.identity.identifier;
    auto dir = icon_file_.folder(identifier);
    if (!dir) return dir.error();
    // Named per process: hosts cache images by name.
    const std::string icon_name = "tray-" + std::to_string(getpid()) + "-" + spec_.id;
    if (auto written = icon_file_.write(*dir, icon_name, spec_.icon); !written) return written;
    // Without its attention image the icon still works; it then cannot ask for attention.
    const std::string attention_name = icon_name + "-attention";
    const bool attention_image =
        icon_file_.write_png(*dir, attention_name, kTrayAttentionIconPng).ok();

    menu_ = keep(gtk_menu_new());
    for (const MenuItem& item : spec_.menu) {
      // Plain labels: no mnemonic is parsed and no accelerator is attached.
      GtkWidget* widget = item.checked ? gtk_check_menu_item_new_with_label(item.label.c_str())
                                       : gtk_menu_item_new_with_label(item.label.c_str());
      auto entry = std::make_unique<Entry>();
      entry->owner = this;
      entry->id = item.id;
      entry->widget = keep(widget);
      if (item.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item.checked);
      gtk_widget_set_sensitive(widget, item.enabled);
      entry->activate = std::make_unique<glib::Connection>(
          widget, "activate", G_CALLBACK(&IndicatorTray::on_activate), entry.get());
      gtk_widget_show(widget);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
      entries_.push_back(std::move(entry));
    }

    // The SNI id names the program's icon for the host (which may remember settings by it).
    const std::string indicator_id = identifier + "-" + spec_.id;
    indicator_.reset(app_indicator_new(indicator_id.c_str(), icon_name.c_str(),
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!indicator_) return fail("cannot create the tray icon");
    // Ayatana's XEmbed fallback adds the theme path to GTK's icon search path itself, but its
    // search for the path reads past the end of the list when the path is not there yet (a
    // crash under AddressSanitizer, 0.5.92). Already present, it is found and nothing else
    // changes.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir->c_str());
    app_indicator_set_icon_theme_path(indicator_.get(), dir->c_str());
    app_indicator_set_icon_full(indicator_.get(), icon_name.c_str(),
                                app_.context().config.identity.product_name.c_str());
    if (attention_image)
      app_indicator_set_attention_icon_full(indicator_.get(), attention_name.c_str(),
                                            app_.context().config.identity.product_name.c_str());
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);

    // Without a session bus Ayatana shows an XEmbed icon, which has its menu only.
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus_) {
      watch_secondary_activation();
      watcher_ = std::make_unique<WatcherWatch>(this, indicator_path(indicator_id));
    }
    host_ = std::make_unique<TrayHostWatch>(bus_.get(), [this](bool present) {
      app_.post([this, present, alive = alive_] {
        if (*alive && spec_.on_host) spec_.on_host(*this, present);
      });
    });
    return {};
  }

  bool host_present() const override { return host_ && host_->present(); }

  // The host shows the attention image (the tray protocol's "NeedsAttention" status) until the
  // status goes back to active.
  void set_attention(bool wanted) override {
    if (!indicator_) return;
    app_indicator_set_status(indicator_.get(),
                             wanted ? APP_INDICATOR_STATUS_ATTENTION : APP_INDICATOR_STATUS_ACTIVE);
  }

  const std::string& id() const override { return spec_.id; }
  App& app() override { return app_; }

  void set_checked(std::string_view item_id, bool checked) override {
    for (auto& entry : entries_) {
      if (entry->id != item_id || !GTK_IS_CHECK_MENU_ITEM(entry->widget.get())) continue;
      // Setting the mark emits "activate" on the item; that is not the user choosing it.
      entry->activate->block();
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry->widget.get()), checked);
      entry->activate->unblock();
    }
  }

 private:
  struct Entry {
    IndicatorTray* owner = nullptr;
    std::string id;
    WidgetPtr widget;
    std::unique_ptr<glib::Connection> activate;
  };

  // Ayatana offers no click or double click on the icon. A host's secondary activation (middle
  // click) reaches it as a SecondaryActivate call, which Ayatana would only pass on as the
  // activation of a menu item, indistinguishable from choosing that item. The call is watched
  // for on the bus connection instead and becomes the double click the program's tray handler
  // expects; Ayatana, with no target set, does nothing with it.
  void watch_secondary_activation() {
    auto* watch = new SecondaryWatch{this, alive_};
    secondary_filter_ = std::make_unique<BusFilter>(glib::add_ref(bus_.get()), watch);
  }

  // Ayatana learns of the panel's StatusNotifierWatcher through a name watch and of its bus
  // connection through a separate request; when the watcher's name is reported first (it
  // happens under load, a few starts in a hundred), Ayatana builds no proxy, never registers
  // the icon, and the panel shows nothing until the watcher restarts. So a little after a
  // watcher appears, its list of items is read, and when the icon is not on it, it is
  // registered here for Ayatana, whose item is on the bus by then. Should Ayatana merely be
  // slow, watchers ignore the second registration of the same item.
  class WatcherWatch {
   public:
    WatcherWatch(IndicatorTray* tray, std::string item_path)
        : tray_(tray),
          item_path_(std::move(item_path)),
          cancellable_(g_cancellable_new()),
          id_(g_bus_watch_name_on_connection(tray->bus_.get(), kWatcher,
                                             G_BUS_NAME_WATCHER_FLAGS_NONE, &on_appeared,
                                             &on_vanished, this, nullptr)) {}
    ~WatcherWatch() {
      disarm();
      id_.reset();
      g_cancellable_cancel(cancellable_.get());  // a reply still on its way finds nobody
    }
    WatcherWatch(const WatcherWatch&) = delete;
    WatcherWatch& operator=(const WatcherWatch&) = delete;

   private:
    static constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
    static constexpr guint kGraceSeconds = 2;

    static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
      auto* self = static_cast<WatcherWatch*>(data);
      self->disarm();
      self->check_.reset(g_timeout_add_seconds(kGraceSeconds, &on_check, self));
    }
    static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
      static_cast<WatcherWatch*>(data)->disarm();
    }

    static gboolean on_check(gpointer data) {
      auto* self = static_cast<WatcherWatch*>(data);
      self->check_.release();
      g_dbus_connection_call(
          self->tray_->bus_.get(), kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
          g_variant_new("(ss)", kWatcher, "RegisteredStatusNotifierItems"), G_VARIANT_TYPE("(v)"),
          G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable_.get(), &on_items, self);
      return G_SOURCE_REMOVE;
    }

    static void on_items(GObject* bus, GAsyncResult* result, gpointer data) {
      glib::ErrorPtr error;
      glib::VariantPtr reply(
          g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
      if (!reply) {
        const bool cancelled = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (!cancelled) static_cast<WatcherWatch*>(data)->register_item();  // list unreadable
        return;
      }
      auto* self = static_cast<WatcherWatch*>(data);
      const std::string unique = g_dbus_connection_get_unique_name(G_DBUS_CONNECTION(bus));
      GVariant* raw_items = nullptr;
      g_variant_get(reply.get(), "(v)", &raw_items);
      glib::VariantPtr items(raw_items);
      bool listed = false;
      if (g_variant_is_of_type(items.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize count = 0;
        // The array is ours, its strings the value's.
        std::unique_ptr<const gchar*, glib::Free> entries(g_variant_get_strv(items.get(), &count));
        for (gsize i = 0; i < count && !listed; ++i) {
          const std::string entry = entries.get()[i];
          listed = entry.find(unique) != std::string::npos &&
                   entry.find(self->item_path_) != std::string::npos;
        }
      }
      if (!listed) self->register_item();
    }

    void register_item() {
      g_dbus_connection_call(tray_->bus_.get(), kWatcher, kWatcherPath, kWatcher,
                             "RegisterStatusNotifierItem", g_variant_new("(s)", item_path_.c_str()),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    void disarm() { check_.reset(); }

    IndicatorTray* tray_;
    std::string item_path_;
    glib::Ref<GCancellable> cancellable_;
    glib::NameWatch id_;
    glib::SourceId check_;
  };

  // Where Ayatana exports the item: its id with every other character than a letter or digit
  // turned into "_".
  static std::string indicator_path(const std::string& id) {
    std::string clean = id;
    for (char& c : clean)
      if (!g_ascii_isalnum(c)) c = '_';
    return "/org/ayatana/NotificationItem/" + clean;
  }

  // Runs on the bus's worker thread; hands the event to the UI thread.
  struct SecondaryWatch {
    IndicatorTray* tray;
    std::shared_ptr<bool> alive;  // read on the UI thread only
  };

  static GDBusMessage* on_bus_message(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                      gpointer data) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") == 0 &&
        g_strcmp0(g_dbus_message_get_member(message), "SecondaryActivate") == 0) {
      auto* watch = static_cast<SecondaryWatch*>(data);
      auto* task = new SecondaryWatch(*watch);
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            auto* w = static_cast<SecondaryWatch*>(p);
            if (*w->alive) w->tray->raise_double_click();
            return G_SOURCE_REMOVE;
          },
          task, [](gpointer p) { delete static_cast<SecondaryWatch*>(p); });
    }
    return message;
  }

  // The filter on the shared session connection, removed with the tray. Its data is freed by
  // GDBus once no filter call can still be running.
  class BusFilter {
   public:
    BusFilter(glib::Ref<GDBusConnection> bus, SecondaryWatch* watch)
        : bus_(std::move(bus)),
          id_(g_dbus_connection_add_filter(
              bus_.get(), &IndicatorTray::on_bus_message, watch,
              [](gpointer p) { delete static_cast<SecondaryWatch*>(p); })) {}
    ~BusFilter() { g_dbus_connection_remove_filter(bus_.get(), id_); }
    BusFilter(const BusFilter&) = delete;
    BusFilter& operator=(const BusFilter&) = delete;

   private:
    glib::Ref<GDBusConnection> bus_;
    guint id_;
  };

  void raise_double_click() {
    TrayEvent event;
    event.kind = TrayEventKind::kDoubleClick;
    event.button = MouseButton::kMiddle;
    event.id = spec_.id;
    if (spec_.on_event) spec_.on_event(*this, event);
  }

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    IndicatorTray* self = entry->owner;
    self->app_.post(
        [handler = self->spec_.on_menu, &app = self->app_, id = entry->id, alive = self->alive_] {
          if (*alive && handler) handler(app, id);
        });
  }

  App& app_;
  TraySpec spec_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  IconFile icon_file_;
  WidgetPtr menu_;
  std::vector<std::unique_ptr<Entry>> entries_;
  glib::Ref<AppIndicator> indicator_;
  glib::Ref<GDBusConnection> bus_;
  std::unique_ptr<BusFilter> secondary_filter_;
  std::unique_ptr<WatcherWatch> watcher_;
  std::unique_ptr<TrayHostWatch> host_;
};

}  // namespace

Result<std::unique_ptr<Tray>> create_tray(App& app, TraySpec spec) {
  auto tray = std::make_unique<IndicatorTray>(app, std::move(spec));
  if (auto built = tray->build(); !built) return built.error();
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace qv::shell::gtk
