/*
 * Runs a line-command control server for tests on a Unix socket named by QV_TEST_CONTROL.
 * start_control binds the socket and leaves a detached thread accepting connections, and each
 * connection gets its own detached thread that reads newline-framed commands and passes them to
 * handle. handle answers PING directly and sends all GTK and window work to the UI thread through
 * on_ui, which blocks the connection thread until a reply comes or 60 seconds pass. Replies are
 * hand-built JSON from two quoting helpers and two widget walkers: one reports screen places for
 * real clicks, the other keeps button pointers for PRESS.
 */
#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/gtk_parts.h"
#include "test_control.h"

namespace qv::test {
namespace {

std::string json_bool(bool b) { return b ? "true" : "false"; }

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* p = text ? text : ""; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);  // UTF-8 passes as it is
    }
  }
  return out + "\"";
}

// The host's own bars above a window's view: their texts and their buttons, with each button's
// place on the screen (root coordinates, physical pixels), for real clicks.
void describe_widgets(GtkWidget* widget, GtkWidget* toplevel, std::string& texts,
                      std::string& buttons) {
  // A hidden widget is skipped with everything under it, so a hidden bar's buttons never show up.
  if (!gtk_widget_get_visible(widget)) return;
  if (GTK_IS_BUTTON(widget)) {
    // Screen place is the toplevel's origin plus the widget's offset inside it, times the scale
    // factor: origin (100,50), offset (10,20) and scale 2 give x 220, y 140.
    GdkWindow* top = gtk_widget_get_window(toplevel);
    int ox = 0, oy = 0, x = 0, y = 0;
    if (top) gdk_window_get_origin(top, &ox, &oy);
    gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int scale = gtk_widget_get_scale_factor(widget);
    if (!buttons.empty()) buttons += ",";
    buttons += "{\"label\":" + json_string(gtk_button_get_label(GTK_BUTTON(widget))) +
               ",\"x\":" + std::to_string((ox + x) * scale) +
               ",\"y\":" + std::to_string((oy + y) * scale) +
               ",\"width\":" + std::to_string(a.width * scale) +
               ",\"height\":" + std::to_string(a.height * scale) + "}";
    // Returning here keeps a button's own inner label out of the texts list.
    return;
  }
  if (GTK_IS_LABEL(widget)) {
    if (!texts.empty()) texts += ",";
    texts += json_string(gtk_label_get_text(GTK_LABEL(widget)));
    return;
  }
  // Other containers are walked in GTK's child order, so texts and buttons come out in that order.
  if (!GTK_IS_CONTAINER(widget)) return;
  qv::glib::ListPtr children(gtk_container_get_children(GTK_CONTAINER(widget)));
  for (GList* c = children.get(); c; c = c->next)
    describe_widgets(GTK_WIDGET(c->data), toplevel, texts, buttons);
}

// A view that is not a GtkWebView, or has no host-bar area, yields "[]" rather than an error.
std::string describe_host_bars(shell::WebView* view) {
  auto* gtk_view = dynamic_cast<shell::gtk::GtkWebView*>(view);
  GtkBox* area = gtk_view ? shell::gtk::host_bar_area(gtk_view->view()) : nullptr;
  if (!area) return "[]";
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(area));
  std::string out;
  qv::glib::ListPtr bars(gtk_container_get_children(GTK_CONTAINER(area)));
  for (GList* b = bars.get(); b; b = b->next) {
    GtkWidget* bar = GTK_WIDGET(b->data);
    if (!gtk_widget_get_visible(bar)) continue;
    std::string texts, buttons;
    describe_widgets(bar, toplevel, texts, buttons);
    if (!out.empty()) out += ",";
    // Each visible bar becomes an object keyed by its widget name, holding its texts and buttons.
    out += "{\"name\":" + json_string(gtk_widget_get_name(bar)) + ",\"texts\":[" + texts +
           "],\"buttons\":[" + buttons + "]}";
  }
  return "[" + out + "]";
}

// Runs `work` on the UI thread and waits for the reply it produces.
std::string on_ui(shell::App& app, std::function<void(std::function<void(std::string)>)> work) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  app.post([work, promise] {
    work([promise](std::string reply) { promise->set_value(std::move(reply)); });
  });
  // Only the connection thread waits here; the UI thread keeps running while scripts finish.
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "ERR timeout";
  return future.get();
}

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out + "\"";
}

// Null or non-container input gives an empty list, so a window without a host-bar area reports no
// bars.
std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  if (!container || !GTK_IS_CONTAINER(container)) return out;
  qv::glib::ListPtr list(gtk_container_get_children(GTK_CONTAINER(container)));
  for (GList* l = list.get(); l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  return out;
}

// Buttons are kept as pointers and not descended into; label texts are joined without a separator,
// so labels "Update" and "ready" give "Updateready".
void collect(GtkWidget* widget, std::string& text, std::vector<GtkButton*>& buttons) {
  if (GTK_IS_BUTTON(widget)) {
    buttons.push_back(GTK_BUTTON(widget));
    return;
  }
  if (GTK_IS_LABEL(widget)) text += gtk_label_get_text(GTK_LABEL(widget));
  for (GtkWidget* child : children(widget)) collect(child, text, buttons);
}

// The host's notices of a window: the bars in the strip above its view, as the user sees them.
struct HostBar {
  std::string text;
  std::vector<GtkButton*> buttons;
};
// Must run on the UI thread: the button pointers it returns are used within the same posted task.
std::vector<HostBar> host_bars(shell::App& app, const std::string& label) {
  std::vector<HostBar> out;
  auto w = app.get_window(label);
  auto* view = w ? dynamic_cast<shell::gtk::GtkWebView*>(w->webview()) : nullptr;
  GtkBox* area = view ? shell::gtk::host_bar_area(view->view()) : nullptr;
  for (GtkWidget* bar : children(GTK_WIDGET(area))) {
    if (!gtk_widget_get_visible(bar)) continue;
    HostBar b;
    collect(bar, b.text, b.buttons);
    out.push_back(std::move(b));
  }
  return out;
}

std::string button_label(GtkButton* button) {
  // The bar's close button shows an icon, no text.
  const char* l = gtk_button_get_label(button);
  // A button without a label text is named "close"; BARS reports this name and PRESS matches
  // against it.
  return l ? l : "close";
}

// Splits at the first space: "EVALIN main abc" gives cmd "EVALIN" and arg "main abc"; a line with
// no space gives an empty arg.
std::string handle(shell::App& app, const std::string& line) {
  auto space = line.find(' ');
  std::string cmd = line.substr(0, space);
  std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
  if (cmd == "PING") return "OK pong";
  if (cmd == "QUIT") {
    // A non-numeric code parses as 0, the same as no code.
    int code = arg.empty() ? 0 : std::atoi(arg.c_str());
    return on_ui(app, [&app, code](auto reply) {
      app.request_exit(code);
      reply("OK");
    });
  }
  if (cmd == "WINDOW") {
    return on_ui(app, [&app, arg](auto reply) {
      auto w = app.get_window(arg);
      // For WINDOW a missing window is an answer, not an error.
      if (!w) return reply("OK {\"exists\":false}");
      reply("OK {\"exists\":true,\"visible\":" + json_bool(w->is_visible()) + ",\"minimized\":" +
            json_bool(w->is_minimized()) + ",\"active\":" + json_bool(w->is_active()) + "}");
    });
  }
  if (cmd == "HOSTBARS") {
    // The host's bars of a window (default `main`), as a JSON list.
    return on_ui(app, [&app, arg](auto reply) {
      auto w = app.get_window(arg.empty() ? "main" : arg);
      if (!w) return reply("ERR no such window");
      reply("OK " + describe_host_bars(w->webview()));
    });
  }
  if (cmd == "DIALOGS") {
    // The program's dialogs on the screen (a proxy's sign-in, a page's questions): title, texts
    // and buttons.
    return on_ui(app, [](auto reply) {
      std::string out;
      qv::glib::ListPtr windows(gtk_window_list_toplevels());
      for (GList* l = windows.get(); l; l = l->next) {
        GtkWidget* dialog = GTK_WIDGET(l->data);
        if (!GTK_IS_DIALOG(dialog) || !gtk_widget_get_visible(dialog)) continue;
        std::string texts, buttons;
        // The dialog is both the widget and the toplevel, so its buttons' places start from the
        // dialog's own screen origin.
        describe_widgets(dialog, dialog, texts, buttons);
        if (!out.empty()) out += ",";
        out += "{\"title\":" + json_string(gtk_window_get_title(GTK_WINDOW(dialog))) +
               ",\"modal\":" + json_bool(gtk_window_get_modal(GTK_WINDOW(dialog))) +
               ",\"texts\":[" + texts + "],\"buttons\":[" + buttons + "]}";
      }
      reply("OK [" + out + "]");
    });
  }
  if (cmd == "MENUS") {
    // The texts of the popup menus on screen (a page's context menu), one list per menu.
    return on_ui(app, [](auto reply) {
      std::string out;
      qv::glib::ListPtr tops(gtk_window_list_toplevels());
      for (GList* t = tops.get(); t; t = t->next) {
        GtkWidget* top = GTK_WIDGET(t->data);
        // Only popup-type toplevels count as menus; their buttons are gathered but left out, only
        // texts are reported.
        if (gtk_window_get_window_type(GTK_WINDOW(top)) != GTK_WINDOW_POPUP ||
            !gtk_widget_get_visible(top))
          continue;
        std::string texts, buttons;
        describe_widgets(top, top, texts, buttons);
        if (!out.empty()) out += ",";
        out += "[" + texts + "]";
      }
      reply("OK [" + out + "]");
    });
  }
  if (cmd == "DROPS") {
    // The files each drag-and-drop event of the window carried, as a JSON list of lists; the
    // first call starts recording.
    return on_ui(app, [&app, arg](auto reply) {
      auto w = app.get_window(arg);
      if (!w) return reply("ERR no such window");
      // Touched only on the UI thread. Recording for a label begins with its first DROPS call, so
      // earlier drops are not seen, and the handler is added once per label because record stays
      // set afterwards.
      static std::map<std::string, std::shared_ptr<std::vector<std::vector<std::string>>>> drops;
      auto& record = drops[arg];
      if (!record) {
        record = std::make_shared<std::vector<std::vector<std::string>>>();
        w->on_window_event([record = record](shell::WindowEvent& event) {
          if (event.kind() == shell::WindowEventKind::kDragDrop) record->push_back(event.paths());
        });
      }
      std::string json = "[";
      for (const auto& paths : *record) {
        // A size above 1 means a list already follows the opening bracket, so a comma goes first.
        json += json.size() > 1 ? ",[" : "[";
        for (size_t i = 0; i < paths.size(); ++i) {
          // Paths are base64-encoded so any bytes survive the JSON and the one-line reply framing.
          qv::glib::Chars b64(
              g_base64_encode(reinterpret_cast<const guchar*>(paths[i].data()), paths[i].size()));
          json += (i ? ",\"" : "\"") + std::string(b64.get()) + "\"";
        }
        json += "]";
      }
      reply("OK " + json + "]");
    });
  }
  if (cmd == "NAVIGATE") {
    // The host's own navigation: pages cannot open the local-content origin themselves.
    return on_ui(app, [&app, arg](auto reply) {
      auto w = app.get_window("main");
      if (!w || !w->webview()) return reply("ERR no main window");
      auto r = w->webview()->navigate(arg);
      reply(r ? "OK" : "ERR " + r.error().message);
    });
  }
  if (cmd == "WINDOWS") {
    // The labels of the application's windows: main and the popups ("popup-1", ...).
    return on_ui(app, [&app](auto reply) {
      std::string out = "[";
      for (const char* base : {"main"}) {
        // If main is absent, the size check below keeps the first popup from getting a leading
        // comma.
        if (app.get_window(base)) out += json_text(base);
      }
      // Only popup-1 to popup-99 are probed; a label numbered 100 or more is not listed.
      for (int n = 1; n < 100; ++n) {
        std::string label = "popup-" + std::to_string(n);
        if (auto w = app.get_window(label)) out += (out.size() > 1 ? "," : "") + json_text(label);
      }
      reply("OK " + out + "]");
    });
  }
  if (cmd == "VIEWORIGIN") {
    // VIEWORIGIN <window>: where the page's view starts inside its window ([x, y]); the host's
    // notices above it move it down.
    return on_ui(app, [&app, arg](auto reply) {
      auto w = app.get_window(arg.empty() ? "main" : arg);
      auto* view = w ? dynamic_cast<shell::gtk::GtkWebView*>(w->webview()) : nullptr;
      if (!view) return reply("ERR no view");
      int x = 0, y = 0;
      // Relative to the toplevel and unscaled, unlike the screen-space physical pixels of
      // HOSTBARS.
      gtk_widget_translate_coordinates(view->widget(), gtk_widget_get_toplevel(view->widget()), 0,
                                       0, &x, &y);
      reply("OK [" + std::to_string(x) + "," + std::to_string(y) + "]");
    });
  }
  if (cmd == "BARS") {
    // BARS <window>: [{"text": ..., "buttons": [...]}, ...]
    return on_ui(app, [&app, arg](auto reply) {
      std::string out = "[";
      for (const auto& bar : host_bars(app, arg.empty() ? "main" : arg)) {
        if (out.size() > 1) out += ",";
        out += "{\"text\":" + json_text(bar.text) + ",\"buttons\":[";
        for (size_t i = 0; i < bar.buttons.size(); ++i)
          out += (i ? "," : "") + json_text(button_label(bar.buttons[i]));
        out += "]}";
      }
      reply("OK " + out + "]");
    });
  }
  if (cmd == "PRESS") {
    // PRESS <window> <bar index> <button label>: as the user's click on it.
    return on_ui(app, [&app, arg](auto reply) {
      // "main 0 Open file" gives window "main", index 0 and label "Open file"; the label keeps its
      // spaces because only the first space after the index splits it.
      std::string window = arg.substr(0, arg.find(' '));
      std::string rest = arg.substr(arg.find(' ') + 1);
      // A non-numeric index parses as 0.
      size_t index = std::strtoul(rest.c_str(), nullptr, 10);
      std::string label = rest.substr(rest.find(' ') + 1);
      auto bars = host_bars(app, window);
      // The index counts visible bars only, as BARS lists them.
      if (index >= bars.size()) return reply("ERR no such bar");
      for (GtkButton* b : bars[index].buttons) {
        if (button_label(b) != label) continue;
        gtk_button_clicked(b);
        return reply("OK");
      }
      reply("ERR no such button");
    });
  }
  if (cmd == "EVALIN") {
    // EVALIN <window> <base64 script>
    std::string window = arg.substr(0, arg.find(' '));
    std::string b64 = arg.substr(arg.find(' ') + 1);
    gsize len = 0;
    std::unique_ptr<guchar, qv::glib::Free> raw(g_base64_decode(b64.c_str(), &len));
    std::string script(reinterpret_cast<char*>(raw.get()), len);
    return on_ui(app, [&app, window, script](auto reply) {
      auto w = app.get_window(window);
      if (!w || !w->webview()) return reply("ERR no window " + window);
      // The reply callback is copied into the result handler; on_ui keeps waiting until the engine
      // calls back or the timeout passes.
      w->webview()->evaluate_script_with_result(script, [reply](Result<std::string> r) {
        if (!r) return reply("ERR " + r.error().message);
        reply("OK " + r.value());
      });
    });
  }
  if (cmd == "EVAL") {
    gsize len = 0;
    // Same as EVALIN but always aimed at the main window.
    std::unique_ptr<guchar, qv::glib::Free> raw(g_base64_decode(arg.c_str(), &len));
    std::string script(reinterpret_cast<char*>(raw.get()), len);
    return on_ui(app, [&app, script](auto reply) {
      auto w = app.get_window("main");
      if (!w || !w->webview()) return reply("ERR no main window");
      w->webview()->evaluate_script_with_result(script, [reply](Result<std::string> r) {
        if (!r) return reply("ERR " + r.error().message);
        reply("OK " + r.value());
      });
    });
  }
  return "ERR unknown command";
}

// Runs forever; a failed accept is retried. Each connection thread is detached and holds the app
// by reference.
void serve(shell::App& app, int listener) {
  while (true) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread([&app, fd] {
      std::string buffer;
      char chunk[4096];
      ssize_t n;
      // A command may span reads: the buffer keeps a partial line until its newline arrives, and
      // several lines in one read are answered in order.
      while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
          std::string reply = handle(app, buffer.substr(0, nl));
          buffer.erase(0, nl + 1);
          // Replies are one line: keep newlines of script results out of the framing.
          for (char& c : reply)
            if (c == '\n') c = ' ';
          reply += '\n';
          // A failed write ends only the inner loop; reading goes on until the peer closes or read
          // fails.
          if (write(fd, reply.data(), reply.size()) < 0) break;
        }
      }
      close(fd);
    }).detach();
  }
}

}  // namespace

// Does nothing when QV_TEST_CONTROL is unset or empty, and leaves control off if bind or listen
// fails.
void start_control(shell::App& app) {
  const char* path = std::getenv("QV_TEST_CONTROL");
  if (!path || !*path) return;
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  // Removes a socket file left at the path so bind does not fail with the address in use.
  unlink(path);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 8) != 0) {
    close(listener);
    return;
  }
  // The listener stays open for the life of the process, owned by the serving thread.
  std::thread([&app, listener] { serve(app, listener); }).detach();
}

}  // namespace qv::test
