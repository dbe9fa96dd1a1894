#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/gtk_parts.h"
#include "test_control.h"

namespace qv::test {
namespace {

std::string json_bool(bool b) { return b ? "true" : "false"; }

// Runs `work` on the UI thread and waits for the reply it produces.
std::string on_ui(shell::App& app, std::function<void(std::function<void(std::string)>)> work) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  app.post([work, promise] {
    work([promise](std::string reply) { promise->set_value(std::move(reply)); });
  });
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

std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  if (!container || !GTK_IS_CONTAINER(container)) return out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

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
  return l ? l : "close";
}

std::string handle(shell::App& app, const std::string& line) {
  auto space = line.find(' ');
  std::string cmd = line.substr(0, space);
  std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
  if (cmd == "PING") return "OK pong";
  if (cmd == "QUIT") {
    int code = arg.empty() ? 0 : std::atoi(arg.c_str());
    return on_ui(app, [&app, code](auto reply) {
      app.request_exit(code);
      reply("OK");
    });
  }
  if (cmd == "WINDOW") {
    return on_ui(app, [&app, arg](auto reply) {
      auto w = app.get_window(arg);
      if (!w) return reply("OK {\"exists\":false}");
      reply("OK {\"exists\":true,\"visible\":" + json_bool(w->is_visible()) +
            ",\"minimized\":" + json_bool(w->is_minimized()) + "}");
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
        if (app.get_window(base)) out += json_text(base);
      }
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
      std::string window = arg.substr(0, arg.find(' '));
      std::string rest = arg.substr(arg.find(' ') + 1);
      size_t index = std::strtoul(rest.c_str(), nullptr, 10);
      std::string label = rest.substr(rest.find(' ') + 1);
      auto bars = host_bars(app, window);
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
    guchar* raw = g_base64_decode(b64.c_str(), &len);
    std::string script(reinterpret_cast<char*>(raw), len);
    g_free(raw);
    return on_ui(app, [&app, window, script](auto reply) {
      auto w = app.get_window(window);
      if (!w || !w->webview()) return reply("ERR no window " + window);
      w->webview()->evaluate_script_with_result(script, [reply](Result<std::string> r) {
        if (!r) return reply("ERR " + r.error().message);
        reply("OK " + r.value());
      });
    });
  }
  if (cmd == "EVAL") {
    gsize len = 0;
    guchar* raw = g_base64_decode(arg.c_str(), &len);
    std::string script(reinterpret_cast<char*>(raw), len);
    g_free(raw);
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

void serve(shell::App& app, int listener) {
  while (true) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread([&app, fd] {
      std::string buffer;
      char chunk[4096];
      ssize_t n;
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
          if (write(fd, reply.data(), reply.size()) < 0) break;
        }
      }
      close(fd);
    }).detach();
  }
}

}  // namespace

void start_control(shell::App& app) {
  const char* path = std::getenv("QV_TEST_CONTROL");
  if (!path || !*path) return;
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  unlink(path);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 8) != 0) {
    close(listener);
    return;
  }
  std::thread([&app, listener] { serve(app, listener); }).detach();
}

}  // namespace qv::test
