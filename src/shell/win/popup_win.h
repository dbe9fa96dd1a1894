// New windows and links that leave the page in the WebView2 view: the portable rules
// (core/new_window.h) decide, and the service's own windows open as popup windows of ours.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "core/window_rules.h"
#include "shell/shell.h"
#include "shell/win/webview2.h"
#include "shell/win/win_parts.h"

namespace qv::shell::win {

// What a view hands over with its NewWindowRequested.
struct NewWindowOrigin {
  ICoreWebView2Environment* environment = nullptr;  // the popup's view is created from it
  std::shared_ptr<PageLoadHook> hook;               // the popup runs the opener's hook
  std::string page_url;                             // the opener's top-level page
  std::shared_ptr<PageWindows> page_windows;        // its page load's windows without a gesture
};

// Decides the request and carries it out: a popup window of ours set as the engine's new window
// under the request's deferral, the default browser once, or nothing. The engine never opens a
// window of its own.
void handle_new_window(App& app, const NewWindowOrigin& origin,
                       ICoreWebView2NewWindowRequestedEventArgs* args);

// A navigation to mailto: or tel:: true when it is ours (the caller cancels it and the page
// stays); the default handler is started when the rules and the gesture allow.
bool take_handler_navigation(App& app, const std::string& url, bool user_initiated);

// A link of another origin that a gesture sent where it cannot go: the default browser, once
// per gesture and inside the opener scope, or nowhere.
void open_outside_from_gesture(App& app, const std::string& url);

// Whether a popup window of the program is open (a window that may reach its opener).
bool popups_open(App& app);

// Asks every popup window's page, one after another, whether it lets go before a quit; `left`
// gets false as soon as the user stays in one.
void ask_popups_to_leave(App& app, std::function<void(bool)> left);

// Closes every popup window (the application is going).
void close_popups(App& app);

// The popup windows' class; their title follows the page.
inline constexpr const wchar_t* kPopupWindowClass = L"qv-popup";

// The view of a popup window (webview_win.cpp): created from the opener's environment, with the
// page-load hook and no bridge. `ready` gets the engine's view once it exists, or null when it
// could not be made; `close_requested` runs on the page's window.close(); `title` on every
// change of the document's title.
struct PopupViewParts {
  ICoreWebView2Environment* environment = nullptr;
  // Where the engine takes the view first: the opener's request, judged when it asked.
  std::string first_url;
  std::shared_ptr<PageLoadHook> hook;
  std::function<void(ICoreWebView2*)> ready;
  std::function<void()> close_requested;
  std::function<void(const std::string&)> title;
};
Result<std::unique_ptr<HostedWebView>> create_popup_webview(App& app, HWND parent,
                                                            const std::string& label,
                                                            PopupViewParts parts);

}  // namespace qv::shell::win
