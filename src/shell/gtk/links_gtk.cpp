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
//   stays set for every request one click's handler makes, the press does not.
#include <deque>

#include "core/local_content.h"
#include "core/new_window.h"
#include "core/recovery.h"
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

struct Navigation {
  std::string url;
  bool user_gesture = false;
};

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
  }

  DownloadSource source(const std::string& url) {
    DownloadSource out;
    out.page = &downloads_;
    out.showed_a_page = showed_a_page_;
    bool known = false;
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
      if (it->url != url) continue;
      out.user_gesture = it->user_gesture;
      known = true;
      break;
    }
    if (!known)
      out.user_gesture = g_get_monotonic_time() - link_state(app_).last_input_us < kInputWindowUs;
    auto frame = frame_responses_.find(url);
    if (frame != frame_responses_.end()) {
      out.from_frame = frame->second;
    } else {
      // No response explains it: a link with the download attribute or a blob, which the engine
      // honours only for the clicking document's own origin. Another origin than the page's is
      // then a frame's (else a foreign frame's download would pass as the page's own).
      auto origin = origin_of(url);
      out.from_frame = origin && origin != origin_of(page_url());
    }
    return out;
  }

  // Our own item in the context menu: the user's choice, never the page's.
  void open_in_new_window(const std::string& url) {
    follow({url, page_url(), WindowAsk::kContextMenu, true});
  }

 private:
  std::string page_url() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
  }

  static bool local_content(const std::string& url) {
    return origin_of(url) == local_content_origin();
  }

  // Carries out a decision; answers the popup's view (window.open) or null.
  WebKitWebView* follow(const NewWindowRequest& request, bool related = false) {
    if (local_content(request.url)) return nullptr;  // the program's own pages stay in main
    auto decision =
        decide_new_window(app_.context().permissions, app_.context().service_origin(), request);
    auto& budget = link_state(app_).budget;
    const bool gesture = request.user_gesture || request.how == WindowAsk::kContextMenu;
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
      if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr)
        self->remember_response(
            uri, !webkit_response_policy_decision_is_main_frame_main_resource(response));
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string url = uri ? uri : "";
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    self->remember_navigation(url, gesture);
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
      if (!alt_meta) self->follow({url, self->page_url(), *how, gesture});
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
    WebKitWebView* popup = self->follow({uri ? uri : "", self->page_url(), WindowAsk::kScript,
                                         webkit_navigation_action_is_user_gesture(action) != 0},
                                        true);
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
    state.last_input_us = g_get_monotonic_time();
    return FALSE;
  }

  static gboolean on_key_release(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<ViewPolicy*>(data)->held_key_ = 0;
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document: its own allowance of downloads without a gesture.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<ViewPolicy*>(data);
    self->downloads_ = {};
    self->showed_a_page_ = true;
  }

  void remember_navigation(std::string url, bool gesture) {
    recent_.push_back({std::move(url), gesture});
    if (recent_.size() > 64) recent_.pop_front();
  }
  void remember_response(std::string url, bool frame) {
    if (frame_responses_.size() > 256) frame_responses_.clear();
    frame_responses_[std::move(url)] = frame;
  }

  App& app_;
  WebKitWebView* view_;  // borrowed: this policy is the view's data and goes with it
  std::deque<Navigation> recent_;
  std::map<std::string, bool> frame_responses_;
  PageDownloads downloads_;
  guint held_key_ = 0;
  bool popup_ = false;
  bool showed_a_page_ = false;
};

}  // namespace

void attach_link_policy(App& app, GtkWebView& view, bool popup) {
  // The engine would drop window.open without a gesture before asking; the rules here decide
  // (the service's own "prepare, then open" needs it, everything else stays dropped).
  webkit_settings_set_javascript_can_open_windows_automatically(
      webkit_web_view_get_settings(view.view()), TRUE);
  auto* policy = new ViewPolicy(app, view.view(), popup);
  g_object_set_data_full(G_OBJECT(view.view()), kPolicyKey, policy,
                         [](gpointer data) { delete static_cast<ViewPolicy*>(data); });
  watch_downloads(app, webkit_web_view_get_context(view.view()));
}

DownloadSource download_source(WebKitWebView* view, const std::string& url) {
  auto* policy =
      view ? static_cast<ViewPolicy*>(g_object_get_data(G_OBJECT(view), kPolicyKey)) : nullptr;
  if (!policy) return {};
  return policy->source(url);
}

}  // namespace qv::shell::gtk
