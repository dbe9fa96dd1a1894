// Owners of what GLib hands out: a GObject reference, a GError, a GVariant reference, a string or
// string array to g_free, a main-loop source, a bus-name watch, an owned bus name, an exported
// object and a signal connection. Each lets go of its one thing exactly once, when it goes; every
// GLib resource the program keeps beyond a statement sits in one of these. Pointers that own
// nothing (a widget its container keeps, an argument of a callback) stay raw.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

namespace qv::glib {

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
// One reference to a GObject (of any class: GtkWindow, WebKitWebView, GDBusConnection...).
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

// A new reference to an object somebody else keeps.
template <class T>
Ref<T> add_ref(T* object) {
  return Ref<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}
// Ownership of a freshly made object, whose floating reference (a new widget's) becomes ours.
template <class T>
Ref<T> sink(T* floating) {
  return Ref<T>(floating ? static_cast<T*>(g_object_ref_sink(floating)) : nullptr);
}

// A GError reported to us. Pass `out()` where a call wants a GError**.
class ErrorPtr {
 public:
  ErrorPtr() = default;
  explicit ErrorPtr(GError* error) : error_(error) {}
  ~ErrorPtr() { reset(); }
  ErrorPtr(const ErrorPtr&) = delete;
  ErrorPtr& operator=(const ErrorPtr&) = delete;

  GError** out() {
    reset();
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* operator->() const { return error_; }
  // The message, or `otherwise` when no error was reported.
  std::string message(const char* otherwise = "") const {
    return error_ ? std::string(error_->message) : std::string(otherwise);
  }
  void reset() {
    if (error_) g_error_free(error_);
    error_ = nullptr;
  }

 private:
  GError* error_ = nullptr;
};

struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
// One reference to a GVariant, as returned by a D-Bus call or g_variant_get_child_value.
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
// A string GLib allocated for us (g_filename_from_uri, g_strdup...).
using Chars = std::unique_ptr<gchar, Free>;
// Its text, empty for none.
inline std::string text_of(const Chars& chars) { return chars ? std::string(chars.get()) : ""; }

struct StrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
// A null-terminated string array GLib allocated for us.
using Strv = std::unique_ptr<gchar*, StrvFree>;

struct BytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes) g_bytes_unref(bytes);
  }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

struct ListFree {
  void operator()(GList* list) const { g_list_free(list); }
};
// A list GLib allocated for us whose elements it does not own (gtk_container_get_children).
using ListPtr = std::unique_ptr<GList, ListFree>;

// A main-loop source by id, removed when its owner goes.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  ~SourceId() { reset(); }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  void reset(guint id = 0) {
    if (id_) g_source_remove(id_);
    id_ = id;
  }
  // Called from the source's own callback, which ends it by returning G_SOURCE_REMOVE.
  void release() { id_ = 0; }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

// A g_bus_watch_name watch, ended when its owner goes.
class NameWatch {
 public:
  NameWatch() = default;
  explicit NameWatch(guint id) : id_(id) {}
  ~NameWatch() { reset(); }
  NameWatch(const NameWatch&) = delete;
  NameWatch& operator=(const NameWatch&) = delete;
  void reset(guint id = 0) {
    if (id_) g_bus_unwatch_name(id_);
    id_ = id;
  }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

// A name this connection asked the bus for (g_bus_own_name_on_connection), given back when its
// owner goes.
class NameOwnership {
 public:
  NameOwnership() = default;
  explicit NameOwnership(guint id) : id_(id) {}
  ~NameOwnership() { reset(); }
  NameOwnership(const NameOwnership&) = delete;
  NameOwnership& operator=(const NameOwnership&) = delete;
  void reset(guint id = 0) {
    if (id_) g_bus_unown_name(id_);
    id_ = id;
  }

 private:
  guint id_ = 0;
};

// An object exported on a connection (g_dbus_connection_register_object), taken off the bus when
// its owner goes; it keeps its connection meanwhile.
class ExportedObject {
 public:
  ExportedObject() = default;
  ExportedObject(GDBusConnection* bus, guint id) { reset(bus, id); }
  ~ExportedObject() { reset(); }
  ExportedObject(const ExportedObject&) = delete;
  ExportedObject& operator=(const ExportedObject&) = delete;
  void reset(GDBusConnection* bus = nullptr, guint id = 0) {
    if (bus_ && id_) g_dbus_connection_unregister_object(bus_.get(), id_);
    bus_ = id ? add_ref(bus) : nullptr;
    id_ = id;
  }
  explicit operator bool() const { return id_ != 0; }

 private:
  Ref<GDBusConnection> bus_;
  guint id_ = 0;
};

// A D-Bus signal subscription, ended when its owner goes; it keeps its connection meanwhile.
class Subscription {
 public:
  Subscription() = default;
  Subscription(GDBusConnection* bus, guint id) : bus_(id ? add_ref(bus) : nullptr), id_(id) {}
  ~Subscription() { reset(); }
  Subscription(Subscription&& other) noexcept
      : bus_(std::move(other.bus_)), id_(std::exchange(other.id_, 0)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      bus_ = std::move(other.bus_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  void reset() {
    if (bus_ && id_) g_dbus_connection_signal_unsubscribe(bus_.get(), id_);
    bus_.reset();
    id_ = 0;
  }

 private:
  Ref<GDBusConnection> bus_;
  guint id_ = 0;
};

// One signal handler, disconnected when its owner goes. The instance may go first: the
// connection follows it with a weak pointer and then has nothing left to disconnect.
class Connection {
 public:
  Connection(gpointer instance, gulong id) : instance_(instance), id_(id) {
    if (instance_) g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  Connection(gpointer instance, const char* signal, GCallback callback, gpointer data)
      : Connection(instance, g_signal_connect(instance, signal, callback, data)) {}
  ~Connection() {
    if (!instance_) return;
    g_signal_handler_disconnect(instance_, id_);
    g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void block() {
    if (instance_) g_signal_handler_block(instance_, id_);
  }
  void unblock() {
    if (instance_) g_signal_handler_unblock(instance_, id_);
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace qv::glib
