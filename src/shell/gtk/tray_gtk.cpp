// The notification-area icon on Linux: a StatusNotifierItem of our own on the session bus (the
// panels' tray protocol), its menu exported by libdbusmenu; where no StatusNotifierWatcher
// listens, an XEmbed status icon for the older trays. The indicator library cannot serve: it
// marks its item "menu only" and answers no Activate, so a panel's primary click would open the
// menu instead of bringing the window back.
#include <libdbusmenu-glib/dbusmenu-glib.h>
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

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
  <signal name="NewIconThemePath"><arg name="icon_theme_path" type="s"/></signal>
  <signal name="NewMenu"/>
 </interface>
</node>)xml";

// An image as the tray protocol carries it: ARGB32 pixels in network byte order, rows packed.
struct Pixels {
  int width = 0, height = 0;
  std::vector<guint8> argb;
};

Pixels pixels_of(GdkPixbuf* pixbuf) {
  Pixels out;
  if (!pixbuf) return out;
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
  out.argb.reserve(4ull * out.width * out.height);
  for (int y = 0; y < out.height; ++y) {
    const guint8* row = data + static_cast<size_t>(y) * stride;
    for (int x = 0; x < out.width; ++x) {
      const guint8* p = row + static_cast<size_t>(x) * channels;
      out.argb.insert(out.argb.end(), {alpha ? p[3] : guint8(255), p[0], p[1], p[2]});
    }
  }
  return out;
}

// a(iiay): the one size we have, or none.
GVariant* pixmap_variant(const Pixels& pixels) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (!pixels.argb.empty()) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels.argb.data(),
                                                pixels.argb.size(), sizeof(guint8));
    g_variant_builder_add(&builder, "(ii@ay)", pixels.width, pixels.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

glib::Ref<GdkPixbuf> pixbuf_from_png(std::string_view png) {
  glib::Ref<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  const bool read = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // Closed in any case: a loader dropped open complains.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!read || !closed) return nullptr;
  return glib::add_ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// dbusmenu labels take "_" as the mark of a mnemonic; ours are plain text.
std::string dbusmenu_label(const std::string& label) {
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

MouseButton button_of(guint button) {
  return button == 2   ? MouseButton::kMiddle
         : button == 3 ? MouseButton::kRight
                       : MouseButton::kLeft;
}

class StatusNotifierTray final : public Tray {
 public:
  StatusNotifierTray(App& app, TraySpec spec) : app_(app), spec_(std::move(spec)) {}

  ~StatusNotifierTray() override { *alive_ = false; }

  Result<void> build() {
    const Identity& identity = app_.context().config.identity;
    title_ = spec_.title.value_or(identity.product_name);
    item_id_ = identity.identifier + "-" + spec_.id;
    auto dir = icon_file_.folder(identity.identifier);
    if (!dir) return dir.error();
    theme_path_ = *dir;
    // Named per process: hosts cache images by name.
    icon_name_ = "tray-" + std::to_string(getpid()) + "-" + spec_.id;
    if (auto written = icon_file_.write(theme_path_, icon_name_, spec_.icon); !written)
      return written;
    icon_pixbuf_ = pixbuf_from_rgba(spec_.icon);
    icon_pixels_ = pixels_of(icon_pixbuf_.get());
    // Without its attention image the icon still works; it then cannot ask for attention.
    attention_pixbuf_ = pixbuf_from_png(kTrayAttentionIconPng);
    if (attention_pixbuf_ &&
        icon_file_.write_png(theme_path_, icon_name_ + "-attention", kTrayAttentionIconPng).ok()) {
      attention_name_ = icon_name_ + "-attention";
      attention_pixels_ = pixels_of(attention_pixbuf_.get());
    }
    if (auto menu = build_menu(); !menu) return menu;

    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus_) {
      if (auto exported = export_item(); !exported) return exported;
      // The watcher's appearance (or its absence, at once) decides between the item and the
      // XEmbed icon.
      watcher_ = std::make_unique<WatcherWatch>(this);
    } else {
      show_status_icon(true);  // no session bus: only an XEmbed tray can show anything
    }
    host_ = std::make_unique<TrayHostWatch>(bus_.get(), [this](bool present) {
      app_.post([this, present, alive = alive_] {
        if (*alive && spec_.on_host) spec_.on_host(*this, present);
      });
    });
    return {};
  }

  bool host_present() const override { return host_ && host_->present(); }

  // The host shows the attention image (the protocol's "NeedsAttention" status) until the
  // status goes back to active; the XEmbed icon changes its image.
  void set_attention(bool wanted) override {
    if (attention_ == wanted) return;
    attention_ = wanted;
    if (item_) {
      g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, "NewStatus",
                                    g_variant_new("(s)", status()), nullptr);
      // Some hosts (xfce4-panel's tray) take note of the status but draw again only when told
      // that an image changed; the item's image changes with the status (see IconName).
      for (const char* image : {"NewIcon", "NewAttentionIcon"})
        g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, image,
                                      nullptr, nullptr);
    }
    update_status_icon_image();
  }

  const std::string& id() const override { return spec_.id; }
  App& app() override { return app_; }

  void set_checked(std::string_view item_id, bool checked) override {
    for (auto& entry : entries_)
      if (entry->id == item_id && entry->check) show_mark(*entry, checked);
  }

 private:
  // One menu item in both of its forms: the exported one the panels show, and the GTK one that
  // opens where a host asks the item for its menu and on the XEmbed icon.
  struct Entry {
    StatusNotifierTray* owner = nullptr;
    std::string id;
    bool check = false;
    glib::Ref<DbusmenuMenuitem> item;
    WidgetPtr widget;
    std::unique_ptr<glib::Connection> exported_activate;
    std::unique_ptr<glib::Connection> widget_activate;
  };

  Result<void> build_menu() {
    menu_ = keep(gtk_menu_new());
    menu_root_.reset(dbusmenu_menuitem_new());
    for (const MenuItem& spec : spec_.menu) {
      auto entry = std::make_unique<Entry>();
      entry->owner = this;
      entry->id = spec.id;
      entry->check = spec.checked.has_value();
      // Plain labels: no mnemonic is parsed and no accelerator is attached.
      entry->item.reset(dbusmenu_menuitem_new());
      if (!entry->item) return fail("cannot create the tray menu");
      DbusmenuMenuitem* item = entry->item.get();
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                     dbusmenu_label(spec.label).c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, spec.enabled);
      if (entry->check)
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
      dbusmenu_menuitem_child_append(menu_root_.get(), item);

      GtkWidget* widget = entry->check ? gtk_check_menu_item_new_with_label(spec.label.c_str())
                                       : gtk_menu_item_new_with_label(spec.label.c_str());
      entry->widget = keep(widget);
      gtk_widget_set_sensitive(widget, spec.enabled);
      gtk_widget_show(widget);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
      entry->widget_activate = std::make_unique<glib::Connection>(
          widget, "activate", G_CALLBACK(&StatusNotifierTray::on_widget_activate), entry.get());
      entry->exported_activate = std::make_unique<glib::Connection>(
          item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
          G_CALLBACK(&StatusNotifierTray::on_exported_activate), entry.get());
      if (entry->check) show_mark(*entry, *spec.checked);
      entries_.push_back(std::move(entry));
    }
    menu_server_.reset(dbusmenu_server_new(kMenuPath));
    if (!menu_server_) return fail("cannot create the tray menu");
    dbusmenu_server_set_root(menu_server_.get(), menu_root_.get());
    return {};
  }

  // Sets both forms of a check item's mark; setting the GTK one emits "activate", which is not
  // the user choosing it.
  void show_mark(Entry& entry, bool checked) {
    dbusmenu_menuitem_property_set_int(entry.item.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                               : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    entry.widget_activate->block();
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry.widget.get()), checked);
    entry.widget_activate->unblock();
  }

  // The menu inverts a check item's mark itself when the user chooses it, before the program
  // hears of the choice.
  static void on_exported_activate(DbusmenuMenuitem*, guint, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    if (entry->check)
      entry->owner->show_mark(
          *entry, !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entry->widget.get())));
    entry->owner->chosen(*entry);
  }
  static void on_widget_activate(GtkMenuItem*, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    if (entry->check)  // GTK has inverted its own mark; the exported one follows
      entry->owner->show_mark(
          *entry, gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entry->widget.get())));
    entry->owner->chosen(*entry);
  }

  void chosen(const Entry& entry) {
    app_.post([handler = spec_.on_menu, &app = app_, id = entry.id, alive = alive_] {
      if (*alive && handler) handler(app, id);
    });
  }

  void raise_double_click(MouseButton button, int x, int y) {
    TrayEvent event;
    event.kind = TrayEventKind::kDoubleClick;
    event.button = button;
    event.id = spec_.id;
    event.x = x;
    event.y = y;
    app_.post([this, event, alive = alive_] {
      if (*alive && spec_.on_event) spec_.on_event(*this, event);
    });
  }

  // -- the StatusNotifierItem ----------------------------------------------------------------

  Result<void> export_item() {
    glib::ErrorPtr error;
    std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node(
        g_dbus_node_info_new_for_xml(kItemXml, error.out()));
    if (!node) return fail(error.message("cannot describe the tray icon"));
    static const GDBusInterfaceVTable vtable = {
        &StatusNotifierTray::on_method, &StatusNotifierTray::on_get_property, nullptr, {}};
    const guint id = g_dbus_connection_register_object(bus_.get(), kItemPath, node->interfaces[0],
                                                       &vtable, this, nullptr, error.out());
    if (!id) return fail(error.message("cannot put the tray icon on the session bus"));
    item_.reset(bus_.get(), id);
    // The protocol's name for an item: one per process and item.
    static int items = 0;
    bus_name_ =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++items);
    name_.reset(g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(),
                                             G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                             nullptr));
    return {};
  }

  struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
  };

  const char* status() const { return attention_ ? "NeedsAttention" : "Active"; }

  // Primary activation (a panel's left click) stands for the double click: the protocol has
  // none, and a panel that gets no answer to it would open the menu instead. Secondary
  // activation (a middle click) does the same, as a double click with any button does.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    const std::string_view name = method;
    if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      if (name == "ContextMenu")
        self->popup_menu_at(x, y);
      else
        self->raise_double_click(name == "Activate" ? MouseButton::kLeft : MouseButton::kMiddle, x,
                                 y);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    const std::string_view name = property;
    auto text = [](const std::string& value) { return g_variant_new_string(value.c_str()); };
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return text(self->item_id_);
    // A host names the program by it (its list of items, a tooltip); without it, some show the
    // process's name.
    if (name == "Title") return text(self->title_);
    if (name == "Status") return g_variant_new_string(self->status());
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconThemePath") return text(self->theme_path_);
    // While it asks for attention the item's own image is the attention image too: xfce4-panel's
    // tray draws the attention image but goes back only when the item's image changes, and hosts
    // that ignore the status show the request all the same.
    const bool asking = self->attention_ && !self->attention_name_.empty();
    if (name == "IconName") return text(asking ? self->attention_name_ : self->icon_name_);
    if (name == "IconPixmap")
      return pixmap_variant(asking ? self->attention_pixels_ : self->icon_pixels_);
    if (name == "OverlayIconName" || name == "AttentionMovieName") return g_variant_new_string("");
    if (name == "OverlayIconPixmap") return pixmap_variant({});
    // Both forms: some hosts look the name up in the theme path, others draw only pixels.
    if (name == "AttentionIconName") return text(self->attention_name_);
    if (name == "AttentionIconPixmap") return pixmap_variant(self->attention_pixels_);
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmap_variant({}), "", "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // A host that draws no menu of its own asks the item to open it where the user clicked.
  void popup_menu_at(int x, int y) {
    GdkWindow* root = gdk_get_default_root_window();
    if (!root) return;
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu_.get()), root, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  }

  // Registers the item with every StatusNotifierWatcher that appears (a panel starting or
  // restarting), and shows the XEmbed icon while none is there. A watcher that leaves the
  // registration unanswered or loses it (busy at its start) is asked once more a little later,
  // when its list of items does not hold the item; watchers ignore a second registration of the
  // same item.
  class WatcherWatch {
   public:
    explicit WatcherWatch(StatusNotifierTray* tray)
        : tray_(tray),
          cancellable_(g_cancellable_new()),
          id_(g_bus_watch_name_on_connection(tray->bus_.get(), kWatcher,
                                             G_BUS_NAME_WATCHER_FLAGS_NONE, &on_appeared,
                                             &on_vanished, this, nullptr)) {}
    ~WatcherWatch() {
      check_.reset();
      id_.reset();
      g_cancellable_cancel(cancellable_.get());  // a reply still on its way finds nobody
    }
    WatcherWatch(const WatcherWatch&) = delete;
    WatcherWatch& operator=(const WatcherWatch&) = delete;

   private:
    static constexpr guint kGraceSeconds = 2;

    static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
      auto* self = static_cast<WatcherWatch*>(data);
      self->tray_->show_status_icon(false);
      self->register_item();
      self->check_.reset(g_timeout_add_seconds(kGraceSeconds, &on_check, self));
    }
    static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
      auto* self = static_cast<WatcherWatch*>(data);
      self->check_.reset();
      self->tray_->show_status_icon(true);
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
      if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
      auto* self = static_cast<WatcherWatch*>(data);
      if (!reply || !self->listed(reply.get())) self->register_item();  // or the list unreadable
    }

    // Watchers write an entry as the item's bus name (unique or the one it registered with)
    // followed by its object path.
    bool listed(GVariant* reply) const {
      GVariant* raw_items = nullptr;
      g_variant_get(reply, "(v)", &raw_items);
      glib::VariantPtr items(raw_items);
      if (!g_variant_is_of_type(items.get(), G_VARIANT_TYPE_STRING_ARRAY)) return false;
      const std::string unique = g_dbus_connection_get_unique_name(tray_->bus_.get());
      gsize count = 0;
      // The array is ours, its strings the value's.
      std::unique_ptr<const gchar*, glib::Free> entries(g_variant_get_strv(items.get(), &count));
      for (gsize i = 0; i < count; ++i) {
        const std::string_view entry = entries.get()[i];
        if (entry.starts_with(unique) || entry.starts_with(tray_->bus_name_)) return true;
      }
      return false;
    }

    void register_item() {
      g_dbus_connection_call(tray_->bus_.get(), kWatcher, kWatcherPath, kWatcher,
                             "RegisterStatusNotifierItem",
                             g_variant_new("(s)", tray_->bus_name_.c_str()), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    StatusNotifierTray* tray_;
    glib::Ref<GCancellable> cancellable_;
    glib::NameWatch id_;
    glib::SourceId check_;
  };

  // -- the XEmbed icon -------------------------------------------------------------------------
  // GTK's status icon is deprecated but remains the XEmbed tray's client in GTK 3; it shows in
  // the older trays and waits invisibly where there is none. It gets real button events, so it
  // behaves as the Windows notification area does: a double click with any button brings the
  // window back, a single click does nothing, the menu opens on right-button release.

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  void show_status_icon(bool wanted) {
    if (!wanted) {
      status_press_.reset();
      status_release_.reset();
      status_icon_.reset();
      return;
    }
    if (status_icon_) return;
    status_icon_.reset(gtk_status_icon_new());
    gtk_status_icon_set_title(status_icon_.get(), title_.c_str());
    gtk_status_icon_set_name(status_icon_.get(), item_id_.c_str());
    update_status_icon_image();
    status_press_ =
        std::make_unique<glib::Connection>(status_icon_.get(), "button-press-event",
                                           G_CALLBACK(&StatusNotifierTray::on_status_press), this);
    status_release_ = std::make_unique<glib::Connection>(
        status_icon_.get(), "button-release-event",
        G_CALLBACK(&StatusNotifierTray::on_status_release), this);
  }

  void update_status_icon_image() {
    if (!status_icon_) return;
    GdkPixbuf* image =
        attention_ && attention_pixbuf_ ? attention_pixbuf_.get() : icon_pixbuf_.get();
    gtk_status_icon_set_from_pixbuf(status_icon_.get(), image);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS

  static gboolean on_status_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    if (event->type == GDK_2BUTTON_PRESS)
      static_cast<StatusNotifierTray*>(data)->raise_double_click(button_of(event->button),
                                                                 static_cast<int>(event->x_root),
                                                                 static_cast<int>(event->y_root));
    return TRUE;
  }
  static gboolean on_status_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    if (event->button == 3)
      gtk_menu_popup_at_pointer(GTK_MENU(self->menu_.get()), reinterpret_cast<GdkEvent*>(event));
    return TRUE;
  }

  App& app_;
  TraySpec spec_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::string title_, item_id_, theme_path_, icon_name_, attention_name_, bus_name_;
  IconFile icon_file_;
  glib::Ref<GdkPixbuf> icon_pixbuf_, attention_pixbuf_;
  Pixels icon_pixels_, attention_pixels_;
  bool attention_ = false;
  WidgetPtr menu_;
  glib::Ref<DbusmenuMenuitem> menu_root_;
  std::vector<std::unique_ptr<Entry>> entries_;
  glib::Ref<DbusmenuServer> menu_server_;
  glib::Ref<GDBusConnection> bus_;
  glib::ExportedObject item_;
  glib::NameOwnership name_;
  std::unique_ptr<WatcherWatch> watcher_;
  glib::Ref<GtkStatusIcon> status_icon_;
  std::unique_ptr<glib::Connection> status_press_, status_release_;
  std::unique_ptr<TrayHostWatch> host_;
};

}  // namespace

Result<std::unique_ptr<Tray>> create_tray(App& app, TraySpec spec) {
  auto tray = std::make_unique<StatusNotifierTray>(app, std::move(spec));
  if (auto built = tray->build(); !built) return built.error();
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace qv::shell::gtk
