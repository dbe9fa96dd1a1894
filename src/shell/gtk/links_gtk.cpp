// New windows and links that leave the page, on WebKitGTK. The rules are core/new_window.h;
// here the engine's signals are turned into requests:
// - a link with a target reaches decide-policy as NEW_WINDOW_ACTION; a Ctrl/Shift or middle
//   click on a plain link as NAVIGATION_ACTION with modifiers or button 2: both are always
//   answered here (ignored by the engine), so the engine never opens a window of its own;
// - window.open reaches "create" only; a popup is a new view related to the opener, so
//   window.opener works;
// - the context menu's "open link in new window" and its download items are replaced by items
//   of ours;
// - a real button or key press on the view begins a user gesture: the engine's gesture flag
//   stays set for every request one click's handler makes, the press does not;
// - who moves a window's top document is judged on proof only: the Referer the engine puts on
//   the request names the asking document (a document cannot make it another origin's), the
//   navigation's type and gesture flag say what a history step is. A request without a Referer
//   (a blob: or about:blank document sends none) is nobody's, and the user is asked;
// - the back/forward cache is off: a page it brought back would ask about no frame responses,
//   so nothing would be known of the frames it holds.
#include <deque>

#include "core/local_content.h"
#include "core/new_window.h"
#include "core/recovery.h"
#include "core/window_rules.h"
#include "shell/gtk/gtk_parts.h"
#include "shell/host_commands.h"

namespace qv::shell::gtk {
namespace {

constexpr const char* kPolicyKey = "qv-view-policy";
// A download that no navigation of the page explains counts as the user's when a press came
// this shortly before.
constexpr gint64 kInputWindowUs = 1'000'000;

// App-wide: one gesture is one gesture, whichever window the requests come from.
struct LinkState {
  GestureBudget budget;
  gint64 last_input_us = 0;
};

LinkState& link_state(App& app) {
  if (!app.state<LinkState>()) app.manage(std::make_shared<LinkState>());
  return *app.state<LinkState>();
}

// A navigation the engine asked about, with what it says of who asked: the Referer it puts on
// the request before any referrer policy trims it is the requesting document's address (a frame
// or another window cannot make it another origin's).
struct Navigation {
  std::string url;
  bool user_gesture = false;
  std::string referer;
  WebKitNavigationType type = WEBKIT_NAVIGATION_TYPE_OTHER;
  bool redirect = false;
};

// What the engine asked about a frame's (or the top document's) response: the Referer names the
// document that navigated it.
struct Response {
  bool frame = false;
  std::string referer;
};

bool history_step(WebKitNavigationType type) {
  return type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD || type == WEBKIT_NAVIGATION_TYPE_RELOAD ||
         type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
}

std::string referer_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return referer ? referer : "";
}

class ViewPolicy {
 public:
  ViewPolicy(App& app, WebKitWebView* view, bool popup) : app_(app), view_(view), popup_(popup) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), this);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_input), this);
    g_signal_connect(view, "key-release-event", G_CALLBACK(on_key_release), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "print", G_CALLBACK(on_print), this);
  }

  DownloadSource source(const std::string& url) {
    DownloadSource out;
    out.page = &downloads_;
    out.showed_a_page = showed_a_page_;
    out.foreign_frame_present = foreign_frame_;
    bool known = false;
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
      if (it->url != url) continue;
      out.by.user_gesture = it->user_gesture;
      known = true;
      break;
    }
    if (!known)
      out.by.user_gesture =
          g_get_monotonic_time() - link_state(app_).last_input_us < kInputWindowUs;
    auto response = responses_.find(url);
    if (response != responses_.end()) {
      // Whoever navigated the frame (or the top document) to the file downloads it, whatever
      // the file's origin: a widget cannot take the service's attachment by loading it.
      out.by = downloader(response->second.referer, out.by.user_gesture);
    } else if (auto origin = origin_of(url); origin && !g_str_has_prefix(url.c_str(), "data:")) {
      // No response explains it: a link with the download attribute or a blob, which the engine
      // honours only for the clicking document's own origin, so that origin is the asker's.
      out.by = downloader(*origin, out.by.user_gesture);
    } else {
      // A data: address has no origin: nobody can be named.
      out.by.asker = Asker::kUnknown;
    }
    return out;
  }

  bool holds_foreign_frame() const { return foreign_frame_; }

  // Our own item in the context menu: the user's choice, never the page's.
  void open_in_new_window(const std::string& url) {
    follow({url, page_url(), WindowAsk::kContextMenu, true}, {Asker::kHost, {}, true});
  }

  void expect_host_load(const std::string& url) {
    // A load that never starts (one the engine turns into a fragment change) is forgotten soon.
    if (host_loads_.size() >= 8) host_loads_.erase(host_loads_.begin());
    host_loads_.push_back(url);
  }

 private:
  std::string page_url() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
  }

  static bool local_content(const std::string& url) {
    return origin_of(url) == local_content_origin();
  }

  // Who asked for a window, from the Referer the engine put on the request: a document of
  // another origin than the one the view shows is a frame's or another window's. Without one,
  // the top document is the only other candidate while it holds no frame of another origin
  // (window.open reaches "create" without a Referer).
  Requester asker_of(const std::string& referer, bool gesture) const {
    if (referer.empty())
      return {foreign_frame_ ? Asker::kUnknown : Asker::kTopDocument, {}, gesture};
    return mover_of(referer, gesture);
  }

  // Who asked to move the top document to `url`: only a Referer names anyone. The program's own
  // pages send none; the engine lets no remote document load or navigate to them, so between
  // two of them the asker is the local page itself.
  Requester mover_of(const std::string& referer, bool gesture, const std::string& url = {}) const {
    if (referer.empty() && local_content(url) && local_content(shown_url_))
      return {Asker::kTopDocument, {}, gesture};
    if (referer.empty()) return {Asker::kUnknown, {}, gesture};
    if (same_origin(referer, shown_url_)) return {Asker::kTopDocument, referer, gesture};
    return {Asker::kFrame, referer, gesture};
  }

  // Who started a download, from the address of the document that did: no address, nobody.
  Requester downloader(const std::string& asker, bool gesture) const {
    if (asker.empty()) return {Asker::kUnknown, {}, gesture};
    if (same_origin(asker, shown_url_)) return {Asker::kTopDocument, asker, gesture};
    return {Asker::kFrame, asker, gesture};
  }

  // Carries out a decision; answers the popup's view (window.open) or null.
  WebKitWebView* follow(const NewWindowRequest& request, const Requester& by,
                        bool related = false) {
    if (local_content(request.url)) return nullptr;  // the program's own pages stay in main
    auto decision = decide_open(app_.context().permissions, app_.context().service_origin(),
                                {request, by}, page_windows_);
    auto& budget = link_state(app_).budget;
    const bool gesture = by.user_gesture || request.how == WindowAsk::kContextMenu;
    switch (decision.choice) {
      case NewWindowChoice::kPopup:
        if (gesture && !budget.take_popup()) return nullptr;
        return open_popup(app_, view_, related, request.url);
      case NewWindowChoice::kDefaultBrowser:
        if (budget.take_launch()) (void)open_url(app_, decision.url);
        return nullptr;
      case NewWindowChoice::kDrop:
        return nullptr;
    }
    return nullptr;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<ViewPolicy*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
      const bool main = webkit_response_policy_decision_is_main_frame_main_resource(response);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      if (uri) self->remember_response(uri, !main, referer_of(request));
      if (main && uri && self->refuse_move(uri, referer_of(request))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string url = uri ? uri : "";
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    const std::string referer = referer_of(request);
    self->remember_navigation({url, gesture, referer,
                               webkit_navigation_action_get_navigation_type(action),
                               webkit_navigation_action_is_redirect(action) != 0});
    // A script-opened popup shares its opener's user-content manager (the engine ties related
    // views together), so it never shows the program's local pages, where the bridge's local
    // channel lives. The error page is the exception: it gets no way to post at all.
    if (self->popup_ && local_content(url) && !recovery::is_error_page_url(url)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }

    guint modifiers = webkit_navigation_action_get_modifiers(action);
    const bool ctrl_shift = modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    const bool alt_meta = modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK);
    const guint button = webkit_navigation_action_get_mouse_button(action);
    const bool link_click =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;

    std::optional<WindowAsk> how;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      how = button == 2  ? WindowAsk::kMiddleClick
            : ctrl_shift ? WindowAsk::kModifiedClick
                         : WindowAsk::kLinkTarget;
    else if (link_click && button == 2)
      how = WindowAsk::kMiddleClick;
    else if (link_click && ctrl_shift)
      how = WindowAsk::kModifiedClick;

    if (how) {
      // Alt (the desktop's "download link") or Meta held: nothing of ours opens.
      if (!alt_meta)
        self->follow({url, self->page_url(), *how, gesture}, self->asker_of(referer, gesture));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (auto handler = decide_handler_navigation(self->app_.context().permissions, url, gesture)) {
      // mailto: and tel: belong to the mail and phone programs; the page stays where it is.
      if (handler->choice == NewWindowChoice::kDefaultBrowser &&
          link_state(self->app_).budget.take_launch())
        (void)open_url(self->app_, handler->url);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<ViewPolicy*>(data);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const bool gesture = webkit_navigation_action_is_user_gesture(action) != 0;
    WebKitWebView* popup =
        self->follow({uri ? uri : "", self->page_url(), WindowAsk::kScript, gesture},
                     self->asker_of(referer_of(request), gesture), true);
    return popup ? GTK_WIDGET(popup) : nullptr;
  }

  // What the menu's items for the page's links and media do is the user's choice, never the
  // page's: they become items of ours. A download chosen there is the user's however long the
  // menu stayed open (the engine's own item would reach the download rules as a download that
  // no navigation explains).
  struct MenuChoice {
    const char* name;  // the action's
    const char* label;
    bool download = false;  // else: open in a new window
    std::string url;
  };

  static std::optional<MenuChoice> menu_choice(WebKitContextMenuAction action,
                                               WebKitHitTestResult* hit) {
    auto uri = [](const char* u) { return std::string(u ? u : ""); };
    switch (action) {
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        return MenuChoice{"qv-open-link-in-new-window", "在新窗口中打开链接", false,
                          uri(hit ? webkit_hit_test_result_get_link_uri(hit) : nullptr)};
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        return MenuChoice{"qv-download-link", "下载链接的文件", true,
                          uri(hit ? webkit_hit_test_result_get_link_uri(hit) : nullptr)};
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        return MenuChoice{"qv-download-image", "下载图片", true,
                          uri(hit ? webkit_hit_test_result_get_image_uri(hit) : nullptr)};
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        return MenuChoice{"qv-download-video", "下载视频", true,
                          uri(hit ? webkit_hit_test_result_get_media_uri(hit) : nullptr)};
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        return MenuChoice{"qv-download-audio", "下载音频", true,
                          uri(hit ? webkit_hit_test_result_get_media_uri(hit) : nullptr)};
      default:
        return std::nullopt;
    }
  }

  void chosen(const MenuChoice& choice) {
    if (choice.download)
      download_for_user(app_, view_, choice.url);
    else
      open_in_new_window(choice.url);
  }

  WebKitContextMenuItem* menu_item(MenuChoice choice) {
    glib::Ref<GSimpleAction> action(g_simple_action_new(choice.name, nullptr));
    struct Target {
      ViewPolicy* policy;
      MenuChoice choice;
      GWeakRef view;
    };
    auto* target = new Target{this, std::move(choice), {}};
    g_weak_ref_init(&target->view, view_);
    g_signal_connect_data(
        action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer d) {
          auto* t = static_cast<Target*>(d);
          glib::Ref<GObject> alive(static_cast<GObject*>(g_weak_ref_get(&t->view)));
          if (alive) t->policy->chosen(t->choice);
        }),
        target,
        +[](gpointer d, GClosure*) {
          auto* t = static_cast<Target*>(d);
          g_weak_ref_clear(&t->view);
          delete t;
        },
        GConnectFlags(0));
    // The menu takes the item's floating reference; the item holds the action.
    return webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), target->choice.label,
                                                     nullptr);
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult* hit, gpointer data) {
    auto* self = static_cast<ViewPolicy*>(data);
    // A copy: the menu's own list changes as items go.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    gint position = 0;
    for (GList* l = items; l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      auto choice = menu_choice(webkit_context_menu_item_get_stock_action(item), hit);
      if (!choice) {
        ++position;
        continue;
      }
      webkit_context_menu_remove(menu, item);
      if (choice->url.empty()) continue;
      webkit_context_menu_insert(menu, self->menu_item(std::move(*choice)), position++);
    }
    g_list_free(items);
    return FALSE;
  }

  static gboolean on_input(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<ViewPolicy*>(data);
    // Repeats of a held key are the same gesture.
    if (event->type == GDK_KEY_PRESS) {
      guint key = 0;
      gdk_event_get_keyval(event, &key);
      if (key == self->held_key_) return FALSE;
      self->held_key_ = key;
    } else {
      self->held_key_ = 0;
    }
    auto& state = link_state(self->app_);
    state.budget.begin_gesture();
    state.last_input_us = self->last_press_us_ = g_get_monotonic_time();
    return FALSE;
  }

  static gboolean on_key_release(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<ViewPolicy*>(data)->held_key_ = 0;
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<ViewPolicy*>(data);
    if (event == WEBKIT_LOAD_STARTED) self->load_started();
    // A new document: its own allowance of downloads and windows without a gesture.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    self->downloads_.new_page();
    self->page_windows_.new_page();
    self->page_moves_.new_page();
    self->committed_us_ = g_get_monotonic_time();
    self->showed_a_page_ = true;
    self->shown_url_ = self->page_url();
    self->foreign_frame_ = false;
    self->host_loads_.clear();  // one that never started (a fragment change) is over too
    // A question about leaving the page that is gone now has nothing left to answer.
    if (auto take_back = std::exchange(self->take_back_question_, nullptr)) take_back();
  }

  // A load of the top document starts: the host's own loads have their address at once (the
  // page's still show the old one).
  void load_started() {
    const std::string url = page_url();
    auto host = std::find(host_loads_.begin(), host_loads_.end(), url);
    // The engine may write the address its own way ("/a/b/../c" as "/a/c").
    if (host == host_loads_.end() && !host_loads_.empty() && url != shown_url_)
      host = host_loads_.begin();
    host_move_ = host != host_loads_.end();
    if (host_move_) host_loads_.erase(host_loads_.begin(), host + 1);
  }

  // The engine does not say whether a navigation it asks about is the top document's; its
  // response does. A move that is not allowed ends there, before anything of it is shown (or
  // saved). True when the response must be ignored.
  bool refuse_move(const std::string& url, const std::string& referer) {
    if (std::exchange(host_move_, false)) return false;
    // A popup's first page is the one decide_open let it open.
    if (popup_ && shown_url_.empty()) return false;
    const auto& permissions = app_.context().permissions;
    const std::string service = app_.context().service_origin();
    // The records of what the engine asked are not tied to a frame: a child frame may have
    // asked for the same address. Every reading that fits is taken, and the strictest counts.
    const Navigation* step = nullptr;
    const Navigation* move = nullptr;
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
      if (it->url != url) continue;
      auto& slot = history_step(it->type) ? step : move;
      if (!slot) slot = &*it;
    }
    std::optional<MoveDecision> decision;
    if (step) {
      // Reloading what the window shows takes it nowhere new.
      const bool reload = step->type != WEBKIT_NAVIGATION_TYPE_BACK_FORWARD && url == shown_url_;
      MoveRequest request{url, shown_url_, history_asker(step->user_gesture, foreign_frame_), true};
      decision = reload ? MoveDecision{MoveVerdict::kAllow, {}}
                        : decide_move(permissions, service, request);
    }
    if (move || !step) {
      // Nothing the engine reports rules out another asker of a move without a Referer.
      MoveRequest request{url, shown_url_, mover_of(referer, move && move->user_gesture, url),
                          true};
      auto by_referer = decide_move(permissions, service, request);
      decision = decision ? stricter(*decision, by_referer) : by_referer;
    }
    auto judged = page_moves_.judge(*decision);
    switch (judged.verdict) {
      case MoveVerdict::kAllow:
        return false;
      case MoveVerdict::kRefuse:
        return true;
      case MoveVerdict::kDefaultBrowser:
        if (link_state(app_).budget.take_launch()) (void)open_url(app_, judged.url);
        return true;
      case MoveVerdict::kAsk:
        ask_move(url);
        return true;
    }
    return true;
  }

  void ask_move(const std::string& url) {
    if (auto take_back = std::exchange(take_back_question_, nullptr)) take_back();
    PermissionPrompt prompt;
    prompt.origin = origin_of(url).value_or(url);
    prompt.text = "此页面想要前往 " + prompt.origin;
    std::weak_ptr<ViewPolicy*> alive = alive_;
    take_back_question_ = show_prompt(view_, prompt, [alive, url](PermissionAnswer answer) {
      auto self = alive.lock();
      if (!self) return;
      (*self)->take_back_question_ = nullptr;
      if (answer != PermissionAnswer::kAllow) return (*self)->page_moves_.refused();
      (*self)->expect_host_load(url);
      webkit_web_view_load_uri((*self)->view_, url.c_str());
    });
  }

  void remember_navigation(Navigation navigation) {
    recent_.push_back(std::move(navigation));
    if (recent_.size() > 64) recent_.pop_front();
  }
  void remember_response(std::string url, bool frame, std::string referer) {
    // A frame of another origin than the shown document: nothing nameless is the page's then.
    if (frame && !same_origin(url, shown_url_)) foreign_frame_ = true;
    if (responses_.size() > 256) responses_.clear();
    responses_[std::move(url)] = {frame, std::move(referer)};
  }

  // A page's print() opens the dialog only from a press on the view that no print dialog has
  // come from yet: a page cannot open it over and over, nor at all on its own. The engine does
  // not say which document called it (a frame of another origin may); the host's Ctrl+P does
  // not come this way.
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
    auto* self = static_cast<ViewPolicy*>(data);
    // A press on this view, during this page load, not long ago.
    const gint64 press = self->last_press_us_;
    const bool pressed = press > self->committed_us_ &&
                         g_get_monotonic_time() - press < kInputWindowUs &&
                         self->printed_for_us_ != press;
    if (!pressed) return TRUE;  // handled: no dialog
    self->printed_for_us_ = press;
    return FALSE;
  }

  App& app_;
  WebKitWebView* view_;  // borrowed: this policy is the view's data and goes with it
  std::deque<Navigation> recent_;
  std::map<std::string, Response> responses_;
  PageDownloads downloads_;
  PageWindows page_windows_;
  PageMoves page_moves_;
  std::string shown_url_;  // the committed top document's address
  bool foreign_frame_ = false;
  bool host_move_ = false;  // the top document's load under way is the host's own
  std::vector<std::string> host_loads_;
  std::function<void()> take_back_question_;
  std::shared_ptr<ViewPolicy*> alive_ = std::make_shared<ViewPolicy*>(this);
  guint held_key_ = 0;
  gint64 last_press_us_ = 0;   // the last real press on this view
  gint64 committed_us_ = 0;    // when the top document committed
  gint64 printed_for_us_ = 0;  // the press that a page's print dialog came from
  bool popup_ = false;
  bool showed_a_page_ = false;
};

}  // namespace

void attach_link_policy(App& app, GtkWebView& view, bool popup) {
  // The engine would drop window.open without a gesture before asking; the rules here decide
  // (the service's own "prepare, then open" needs it, everything else stays dropped).
  WebKitSettings* settings = webkit_web_view_get_settings(view.view());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // A page the back/forward cache brings back asks about no frame responses: what the rules
  // know of its frames would be gone. Every step back loads the page anew instead.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  auto* policy = new ViewPolicy(app, view.view(), popup);
  g_object_set_data_full(G_OBJECT(view.view()), kPolicyKey, policy,
                         [](gpointer data) { delete static_cast<ViewPolicy*>(data); });
  watch_downloads(app, webkit_web_view_get_context(view.view()));
}

void expect_host_load(WebKitWebView* view, const std::string& url) {
  auto* policy =
      view ? static_cast<ViewPolicy*>(g_object_get_data(G_OBJECT(view), kPolicyKey)) : nullptr;
  if (policy) policy->expect_host_load(url);
}

bool holds_foreign_frame(WebKitWebView* view) {
  auto* policy =
      view ? static_cast<ViewPolicy*>(g_object_get_data(G_OBJECT(view), kPolicyKey)) : nullptr;
  // A view without the policy knows nothing of its frames: the stricter answer.
  return !policy || policy->holds_foreign_frame();
}

DownloadSource download_source(WebKitWebView* view, const std::string& url) {
  auto* policy =
      view ? static_cast<ViewPolicy*>(g_object_get_data(G_OBJECT(view), kPolicyKey)) : nullptr;
  if (!policy) return {};
  return policy->source(url);
}

}  // namespace qv::shell::gtk
