// Permission requests and notifications of one WebView2 view, handed to the host's portable rules
// (shell/site_permissions.h). The prompt is a strip of native child windows at the top of the
// view's window, with the view moved below it while it shows: outside the page, so no script can
// see or press it.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/shell.h"
#include "shell/site_permissions.h"
#include "shell/win/win_parts.h"

struct ICoreWebView2;

namespace qv::shell::win {

// The notifier and the answers to pages' permission requests, kept in the application's state
// (platform::Notifier, SitePermissions). Pages' notifications appear as balloons of the program's
// tray icon, handed to `area` (the tray's own notification area).
void install_site_permissions(App& app, std::shared_ptr<NotificationArea> area);

// One view's hooks; they end with it (its open questions end refused).
class ViewSitePermissions {
 public:
  virtual ~ViewSitePermissions() = default;
  // The view's window became visible: questions held until then are asked.
  virtual void window_shown() = 0;
  // The view's window was hidden (to the tray, or minimised): the engine holds the page's script
  // while a question of its page is open, so those are answered refused for now. The question
  // itself stays and the user's answer counts from the page's next request.
  virtual void window_hidden() = 0;
};

// Nothing when the application keeps no SitePermissions. `refit` lays the view out again when
// a prompt comes or goes. `framed` tells whether the page holds (or may hold) a frame of another
// origin: the engine may report such a frame's request under the page's own origin, so then the
// strip says the page or a site in it asks, no remembered 允许 answers it, and the user's 允许
// holds for that page load only. (Notifications keep their own rule: only the service's origin
// may show any, each judged by its sender's origin when it comes.)
std::unique_ptr<ViewSitePermissions> attach_site_permissions(App& app, const std::string& label,
                                                             HWND parent, ICoreWebView2* webview,
                                                             std::function<void()> refit,
                                                             std::function<bool()> framed = {});

// A question of the host's own in the same strip, for other parts of the program: `answered`
// gets the user's answer (kDeny when there is no window to ask in). The function returned takes
// the question away unanswered.
std::function<void()> show_host_question(HWND parent, const std::function<void()>& refit,
                                         const PermissionPrompt& prompt,
                                         std::function<void(PermissionAnswer)> answered);

// Places the window's prompt strips at the top of `client` and takes their height off it: what
// is left is the view's.
void place_permission_prompts(HWND parent, RECT& client);

// The prompt strip's window class (its text and buttons are its children).
inline constexpr const wchar_t* kPermissionPromptClass = L"qv-permission-prompt";

}  // namespace qv::shell::win
