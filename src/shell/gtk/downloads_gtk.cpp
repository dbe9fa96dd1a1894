// Downloads on WebKitGTK. Left to itself the engine picks the name in the Downloads folder and,
// when that name exists, deletes the existing file and saves nothing. Here every download gets a
// destination of ours: a temporary file we create ("<name>.part", never an existing file, so the
// engine may write over it), renamed to a free final name only when it has finished, so nothing
// is ever replaced and no partial file sits under the final name. The file work runs away from
// the UI thread (shell/download_files.h). The notices live in `main`'s host strip, outside the
// page.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "core/new_window.h"
#include "core/window_rules.h"
#include "platform/downloads.h"
#include "shell/download_files.h"
#include "shell/downloads.h"
#include "shell/gtk/gtk_parts.h"
#include "shell/host_commands.h"

namespace qv::shell::gtk {
namespace {

std::string file_name_of_url(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string last = path.substr(path.rfind('/') + 1);
  glib::Chars unescaped(g_uri_unescape_string(last.c_str(), nullptr));
  return sanitize_download_name(unescaped ? unescaped.get() : last);
}

std::string host_of_url(const std::string& url) {
  auto origin = origin_of(url);
  if (!origin) return {};
  return origin->substr(origin->find("://") + 3);
}

GtkBox* main_bars(App& app) {
  auto main = app.get_window("main");
  auto* view = main ? dynamic_cast<GtkWebView*>(main->webview()) : nullptr;
  return view ? host_bar_area(view->view()) : nullptr;
}

// One notice in the host strip: a text and buttons, rebuilt as the state changes.
class Bar {
 public:
  using Pressed = std::function<void(const std::string& button)>;
  Bar(GtkBox* area, GtkMessageType type) {
    if (!area) return;
    bar_ = glib::sink(GTK_INFO_BAR(gtk_info_bar_new()));
    GtkInfoBar* bar = bar_.get();
    gtk_info_bar_set_message_type(bar, type);
    label_ = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_line_wrap(label_, TRUE);
    gtk_label_set_xalign(label_, 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(bar)), GTK_WIDGET(label_));
    response_ = std::make_unique<glib::Connection>(bar, "response", G_CALLBACK(on_response), this);
    // Esc closes an ended download's notice and refuses for a question.
    question_ = type == GTK_MESSAGE_QUESTION;
    add_host_bar(area, bar, {question_ ? kEscapeResponse : GTK_RESPONSE_CLOSE, true, question_});
  }
  ~Bar() {
    if (!bar_) return;
    response_.reset();
    gtk_widget_destroy(GTK_WIDGET(bar_.get()));  // out of the strip; our reference goes next
  }
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;

  void show(const DownloadNotice& notice, bool closable, GtkMessageType type, Pressed pressed) {
    pressed_ = std::move(pressed);
    if (!bar_) return;
    GtkInfoBar* bar = bar_.get();
    gtk_info_bar_set_message_type(bar, type);
    gtk_label_set_text(label_, notice.text.c_str());
    if (notice.buttons != buttons_) {
      GtkWidget* actions = gtk_info_bar_get_action_area(bar);
      glib::ListPtr old(gtk_container_get_children(GTK_CONTAINER(actions)));
      for (GList* l = old.get(); l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
      buttons_ = notice.buttons;
      for (size_t i = 0; i < buttons_.size(); ++i)
        gtk_info_bar_add_button(bar, buttons_[i].c_str(), static_cast<int>(i));
    }
    gtk_info_bar_set_show_close_button(bar, closable);
    closable_ = closable;
    // Shown with its first text and buttons: that is what is announced.
    if (!gtk_widget_get_visible(GTK_WIDGET(bar))) gtk_widget_show_all(GTK_WIDGET(bar));
  }

 private:
  static constexpr int kEscapeResponse = -100;

  static void on_response(GtkInfoBar*, int response, gpointer data) {
    auto* self = static_cast<Bar*>(data);
    if (response == GTK_RESPONSE_CLOSE && !self->closable_) return;
    std::string button = response == kEscapeResponse      ? (self->question_ ? kRefuseButton : "")
                         : response == GTK_RESPONSE_CLOSE ? "close"
                         : response >= 0 && static_cast<size_t>(response) < self->buttons_.size()
                             ? self->buttons_[static_cast<size_t>(response)]
                             : "";
    if (self->pressed_ && !button.empty()) {
      auto pressed = self->pressed_;  // the callback may destroy this bar
      pressed(button);
    }
  }

  glib::Ref<GtkInfoBar> bar_;
  GtkLabel* label_ = nullptr;  // kept by the bar
  std::unique_ptr<glib::Connection> response_;
  std::vector<std::string> buttons_;
  Pressed pressed_;
  bool question_ = false;
  bool closable_ = false;
};

struct Item {
  // The weak reference must leave the view's list before the item's memory goes.
  ~Item() { g_weak_ref_clear(&view); }
  glib::Ref<WebKitDownload> download;
  GWeakRef view;  // the view that started it, for a retry
  std::string url;
  std::string name;  // the sanitised name while running; the name it got when done
  std::string folder, temp, final_path;
  DownloadState state = DownloadState::kRunning;
  std::optional<FileProblem> problem;  // what the file system refused, when it did
  bool placing = false;                // the move to the final name is under way
  bool waiting = false;                // for the user's answer to the prompt
  bool destination_asked = false;      // the engine waits for our destination
  bool quiet = false;                  // refused or denied: the end needs no notice of its own
  std::unique_ptr<Bar> bar;
  uint64_t order = 0;  // when it started, for keeping the strip short
};

struct Prompt {
  ~Prompt() { g_weak_ref_clear(&view); }
  GWeakRef view;
  std::string host;
  std::vector<WebKitDownload*> waiting;  // kept by their items
  std::unique_ptr<Bar> bar;
};

class Downloads {
 public:
  explicit Downloads(App& app) : app_(app), work_(app) {}

  void watch(WebKitWebContext* context) {
    if (!watched_.insert(context).second) return;
    g_signal_connect(context, "download-started", G_CALLBACK(on_started), this);
  }

  // A download the user asked for in the host's own UI (the context menu, "重试"): admitted as
  // it is, however long ago the user's last press on the page was.
  void start_for_user(WebKitWebView* view, const std::string& url) {
    // The engine announces the download (download-started) only after it has answered it.
    glib::Ref<WebKitDownload> download(webkit_web_view_download_uri(view, url.c_str()));
    if (download) users_.push_back(std::move(download));
  }

 private:
  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    static_cast<Downloads*>(data)->started(download);
  }

  void started(WebKitDownload* download) {
    auto item = std::make_unique<Item>();
    item->download = glib::add_ref(download);
    WebKitURIRequest* request = webkit_download_get_request(download);
    item->url =
        request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    item->name = file_name_of_url(item->url);
    WebKitWebView* view = webkit_download_get_web_view(download);
    g_weak_ref_init(&item->view, view);

    DownloadVerdict verdict = DownloadVerdict::kStart;
    auto users = std::find_if(users_.begin(), users_.end(),
                              [download](const auto& d) { return d.get() == download; });
    const bool the_users = users != users_.end();
    if (the_users) users_.erase(users);
    if (!the_users && view) {
      DownloadSource source = download_source(view, item->url);
      if (!source.showed_a_page) close_empty_popup(view);
      const char* page = webkit_web_view_get_uri(view);
      if (source.page)
        verdict = admit_download(*source.page, item->url, page ? page : "", source.by,
                                 {source.foreign_frame_present, app_.context().service_origin()});
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), this);
    g_signal_connect(download, "notify::estimated-progress", G_CALLBACK(on_progress), this);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), this);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), this);
    Item& it = *item;
    item->order = ++started_;
    items_[download] = std::move(item);

    if (verdict == DownloadVerdict::kRefuse) {
      it.quiet = true;
      it.state = DownloadState::kRefused;
      notice(it);
      webkit_download_cancel(download);
      return;
    }
    if (verdict == DownloadVerdict::kAsk) {
      it.waiting = true;
      ask(view, download);
    }
  }

  // A popup opened for a file ("export, then open it") would stay empty: it goes, as in a
  // browser, once the download no longer needs it.
  void close_empty_popup(WebKitWebView* view) {
    auto* ours = GtkWebView::of(view);
    if (!ours || !g_str_has_prefix(ours->label().c_str(), "popup-")) return;
    if (auto* registry = app_.state<WindowRegistry>()) registry->release(ours->label());
  }

  // The question in the host strip, one per view, for every download that waits.
  void ask(WebKitWebView* view, WebKitDownload* download) {
    auto& prompt = prompts_[view];
    if (!prompt.bar) {
      g_weak_ref_init(&prompt.view, view);
      const char* page = webkit_web_view_get_uri(view);
      prompt.host = host_of_url(page ? page : "");
      prompt.bar = std::make_unique<Bar>(main_bars(app_), GTK_MESSAGE_QUESTION);
    }
    prompt.waiting.push_back(download);
    update_prompt(view);
  }

  void update_prompt(WebKitWebView* view) {
    auto it = prompts_.find(view);
    if (it == prompts_.end()) return;
    std::vector<std::string> names;
    for (auto* d : it->second.waiting)
      if (items_.count(d)) names.push_back(items_[d]->name);
    it->second.bar->show(
        download_prompt(it->second.host, names), false, GTK_MESSAGE_QUESTION,
        [this, view](const std::string& button) { answer(view, button == kAllowButton); });
  }

  void answer(WebKitWebView* key, bool allow) {
    auto node = prompts_.extract(key);
    if (node.empty()) return;
    Prompt& prompt = node.mapped();
    glib::Ref<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&prompt.view)));
    if (view) {
      if (auto* page = download_source(view.get(), "").page) page->answer(allow);
    }
    for (auto* download : prompt.waiting) {
      auto found = items_.find(download);
      if (found == items_.end()) continue;
      Item& item = *found->second;
      item.waiting = false;
      if (!allow) {
        item.quiet = true;
        webkit_download_cancel(download);
      } else if (item.destination_asked) {
        set_destination(item);
      }
    }
    // node (and the prompt's bar) goes here, after the buttons' handler has returned.
    app_.post([holder = std::make_shared<decltype(node)>(std::move(node))] {});
  }

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* self = static_cast<Downloads*>(data);
    auto found = self->items_.find(download);
    if (found == self->items_.end()) return FALSE;
    Item& item = *found->second;
    item.name = sanitize_download_name(suggested ? suggested : "");
    item.destination_asked = true;
    if (item.waiting) {
      // Held until the user answers: the engine waits for webkit_download_set_destination.
      if (glib::Ref<WebKitWebView> view{static_cast<WebKitWebView*>(g_weak_ref_get(&item.view))})
        self->update_prompt(view.get());
      return TRUE;
    }
    self->set_destination(item);
    return TRUE;
  }

  // The temporary file is made off the UI thread; the engine waits for its destination.
  void set_destination(Item& item) {
    item.folder = platform::downloads_folder();
    WebKitDownload* key = item.download.get();
    work_.run([this, key, files = download_files(app_), folder = item.folder, name = item.name,
               held = reserved_] {
      PartFile part = claim_part_file(*files, folder, name, held);
      return [this, key, part] { claimed(key, part); };
    });
  }

  void claimed(WebKitDownload* key, const PartFile& part) {
    auto found = items_.find(key);
    if (found == items_.end() || found->second->state != DownloadState::kRunning) {
      if (!part.problem) download_files(app_)->remove(part.path);
      return;
    }
    Item& item = *found->second;
    if (part.problem) {
      // Nothing was written; the failure's notice comes with the engine's "failed".
      item.state = DownloadState::kFailed;
      item.problem = part.problem;
      webkit_download_cancel(key);
      return;
    }
    item.temp = part.path;
    reserved_.hold(item.folder, part.name);
    glib::Chars uri(g_filename_to_uri(item.temp.c_str(), nullptr, nullptr));
    // The file is ours and empty: the engine writes over it.
    webkit_download_set_allow_overwrite(key, TRUE);
    webkit_download_set_destination(key, uri ? uri.get() : "");
    notice(item);
  }

  static void on_progress(WebKitDownload* download, GParamSpec*, gpointer data) {
    auto* self = static_cast<Downloads*>(data);
    auto found = self->items_.find(download);
    if (found == self->items_.end() || found->second->temp.empty()) return;
    self->notice(*found->second);
  }

  static void on_failed(WebKitDownload* download, GError* error, gpointer data) {
    auto* self = static_cast<Downloads*>(data);
    auto found = self->items_.find(download);
    if (found == self->items_.end()) return;
    Item& item = *found->second;
    const bool cancelled =
        g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    const bool ours = item.state != DownloadState::kRunning;  // refused, or no file could be had
    if (!ours) item.state = cancelled ? DownloadState::kCancelled : DownloadState::kFailed;
    self->release(item);
    if (item.quiet && item.state != DownloadState::kRefused) return self->forget(download);
    if (ours) return self->ended(item);
    if (!cancelled) std::fprintf(stderr, "download %s: %s\n", item.name.c_str(), error->message);
    // What arrived is not the file: it goes. The engine says little about a failed write: the
    // folder itself tells (gone, closed to us, without room for the file).
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 size = response ? webkit_uri_response_get_content_length(response) : 0;
    self->work_.run([self, download, files = download_files(self->app_), folder = item.folder,
                     temp = item.temp, cancelled, size] {
      std::optional<FileProblem> problem;
      if (!cancelled && !folder.empty()) problem = files->folder_problem(folder, size);
      if (!temp.empty()) files->remove(temp);
      return [self, download, problem] {
        auto found = self->items_.find(download);
        if (found == self->items_.end()) return;
        found->second->problem = problem;
        self->ended(*found->second);
      };
    });
  }

  static void on_finished(WebKitDownload* download, gpointer data) {
    auto* self = static_cast<Downloads*>(data);
    auto found = self->items_.find(download);
    if (found == self->items_.end()) return;
    Item& item = *found->second;
    if (item.state != DownloadState::kRunning) return;  // "failed" came first
    self->place(item);
  }

  // The finished file to its final name, off the UI thread; "重试" of a kept file comes here too.
  void place(Item& item) {
    if (item.placing) return;
    item.placing = true;
    WebKitDownload* key = item.download.get();
    work_.run([this, key, files = download_files(app_), temp = item.temp, folder = item.folder,
               name = item.name] {
      Placed placed = place_download(*files, temp, folder, name);
      return [this, key, placed] {
        auto found = items_.find(key);
        if (found == items_.end()) return;
        Item& item = *found->second;
        item.placing = false;
        item.problem = placed.problem;
        if (!placed.problem) {
          release(item);
          item.final_path = placed.path;
          item.name = item.final_path.substr(item.final_path.rfind('/') + 1);
          item.state = DownloadState::kDone;
        } else if (placed.kept) {
          item.final_path = placed.path;  // 打开所在文件夹 finds it there
          item.state = DownloadState::kKept;
        } else {
          release(item);
          item.state = DownloadState::kFailed;
        }
        ended(item);
      };
    });
  }

  void release(Item& item) {
    if (!item.temp.empty())
      reserved_.release(item.folder, item.temp.substr(item.temp.rfind('/') + 1));
  }

  void ended(Item& item) {
    notice(item);
    DownloadStatus status{item.name, item.state};
    status.problem = item.problem;
    status.kept = kept_name(item);
    announce_download_end(app_, status);
  }

  static std::string kept_name(const Item& item) {
    if (item.state != DownloadState::kKept) return {};
    return item.temp.substr(item.temp.rfind('/') + 1);
  }

  void notice(Item& item) {
    if (!item.bar) {
      drop_old_notices();
      item.bar = std::make_unique<Bar>(main_bars(app_), GTK_MESSAGE_INFO);
    }
    DownloadStatus status{item.name, item.state};
    status.problem = item.problem;
    status.kept = kept_name(item);
    if (item.state == DownloadState::kRunning)
      status.progress = webkit_download_get_estimated_progress(item.download.get());
    if (item.state == DownloadState::kDone)
      status.runs_as_program = platform::opens_as_program(item.final_path);
    status.retry = item.state == DownloadState::kFailed && !item.url.empty() &&
                   !g_str_has_prefix(item.url.c_str(), "blob:") &&
                   !g_str_has_prefix(item.url.c_str(), "data:");
    GtkMessageType type = item.state == DownloadState::kFailed || item.state == DownloadState::kKept
                              ? GTK_MESSAGE_ERROR
                          : item.state == DownloadState::kRefused ? GTK_MESSAGE_WARNING
                                                                  : GTK_MESSAGE_INFO;
    WebKitDownload* key = item.download.get();
    item.bar->show(download_notice(status), item.state != DownloadState::kRunning, type,
                   [this, key](const std::string& button) { pressed(key, button); });
  }

  void pressed(WebKitDownload* key, const std::string& button) {
    auto found = items_.find(key);
    if (found == items_.end()) return;
    Item& item = *found->second;
    if (button == kCancelButton) {
      webkit_download_cancel(key);
    } else if (button == kOpenButton && !platform::opens_as_program(item.final_path)) {
      glib::Chars uri(g_filename_to_uri(item.final_path.c_str(), nullptr, nullptr));
      if (uri) (void)open_url(app_, uri.get());
    } else if (button == kShowInFolderButton) {
      (void)reveal_item_in_dir(app_, item.final_path);
    } else if (button == kRetryButton && item.state == DownloadState::kKept) {
      place(item);
    } else if (button == kRetryButton) {
      glib::Ref<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&item.view)));
      std::string url = item.url;
      forget(key);
      if (view) start_for_user(view.get(), url);
    } else if (button == "close") {
      forget(key);
    }
  }

  // The strip keeps the last few ended downloads; running ones always stay.
  void drop_old_notices() {
    constexpr size_t kEndedShown = 3;
    std::vector<std::pair<uint64_t, WebKitDownload*>> ended;
    for (auto& [key, item] : items_)
      if (item->bar && item->state != DownloadState::kRunning) ended.emplace_back(item->order, key);
    if (ended.size() < kEndedShown) return;
    std::sort(ended.begin(), ended.end());
    for (size_t i = 0; i + kEndedShown - 1 < ended.size(); ++i) forget(ended[i].second);
  }

  // Drops an item after its bar's handler has returned.
  void forget(WebKitDownload* key) {
    auto node = items_.extract(key);
    if (node.empty()) return;
    g_signal_handlers_disconnect_by_data(key, this);
    app_.post([holder = std::make_shared<decltype(node)>(std::move(node))] {});
  }

  App& app_;
  std::set<WebKitWebContext*> watched_;
  std::map<WebKitDownload*, std::unique_ptr<Item>> items_;
  std::map<WebKitWebView*, Prompt> prompts_;
  NameReservations reserved_;
  std::vector<glib::Ref<WebKitDownload>> users_;  // started by the user, not yet announced
  uint64_t started_ = 0;
  FileWork work_;  // last: its answers need everything above
};

}  // namespace

void watch_downloads(App& app, WebKitWebContext* context) {
  if (!app.state<Downloads>()) app.manage(std::make_shared<Downloads>(app));
  app.state<Downloads>()->watch(context);
}

void download_for_user(App& app, WebKitWebView* view, const std::string& url) {
  watch_downloads(app, webkit_web_view_get_context(view));
  app.state<Downloads>()->start_for_user(view, url);
}

}  // namespace qv::shell::gtk
