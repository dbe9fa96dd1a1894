// How a test talks to the fake WebView2 engine inside the program under test.
//
// The fake is a WebView2Loader.dll of its own, put beside a copy of the program. It writes what
// the program asked of it as JSON lines to the file named by kLogVariable (one object per line,
// each with "event" and "ms", the milliseconds since the program's process was created), and it
// takes the test's commands on a message-only window of class kCommandWindowClass, created on
// the program's UI thread: WM_COPYDATA with dwData kCommandTag and a JSON object as UTF-8. The
// command runs later from the program's message loop, as the real engine's events do.
//
// Commands ("op"; every command may carry an "id", copied into what it logs):
// - navigate {"url", "user": bool, "error": int, "headers": {name: value}, "redirect"}: a page
//   starts a top-level navigation ("user": by the user's gesture, a link clicked; "headers": the
//   request's, as NavigationStarting's RequestHeaders, e.g. the Referer of the document that
//   started it or a form's Origin; "redirect": the server answers with a redirect there, a
//   second NavigationStarting with IsRedirected and the same id; "kind": "back_or_forward" or
//   "reload", its NavigationKind, else a new document; "download": the fields of a
//   download command, the address being a file: the navigation becomes that download, no
//   document commits, it ends failed with CONNECTION_ABORTED ("navigation_became_download"), in
//   the order kDownloadNavigationVariable picks; the address stays a file for later navigations
//   to it, the program's own included). NavigationStarting; unless cancelled, a new document
//   with ContentLoading; then NavigationCompleted ("error", a COREWEBVIEW2_WEB_ERROR_STATUS,
//   makes it fail; a cancelled one ends failed with OPERATION_CANCELED). The program's own
//   Navigate and Reload run the same sequence, user-initiated, as the engine reports navigations
//   made through its API. A document whose address a filter of the program matches is itself a
//   request: WebResourceRequested (context DOCUMENT) before its commit, logged as
//   "document_request" {"url", "request_uri", "status" (-1: no response)}; without a response, or
//   with a status of 400 or more, the navigation completes unsuccessfully. ContentLoading's log
//   names the page scripts ready for the new document ("scripts": the script ids whose
//   AddScriptToExecuteOnDocumentCreated has called back, which takes 300 ms).
// - same_document {"url", "starting": bool}: the current document's address changes within it
//   (a fragment set by a script): with "starting", NavigationStarting first (cancellable); then
//   the address changes and SourceChanged says it is no new document ("source_changed").
// - frame_navigate {"url", "view"}: a frame of the current document navigates; only the frame
//   events.
// - resource {"url", "method", "context": int, "headers": {name: value}, "frame"}: a request the
//   page makes, with the headers the engine would show (Referer, unless the page's referrer policy
//   drops it; Origin for cross-origin fetches and every POST); "frame" is the address of the
//   requesting frame's document (none: the main frame). WebResourceRequested when a filter of the
//   program matches the address without its fragment, then "resource_response"; never for a frame
//   of another origin than the main document's, nor for a request to a registered scheme whose
//   Origin the registration's allowed origins do not match ("resource_unfiltered" with a
//   "reason"). Request.Uri has no fragment, unless kRequestFragmentVariable says "keep".
// - message {"source", "json", "frame": bool}: a page posts a web message; "source" is the
//   sender document's address as the engine reports it. A frame's message never reaches the
//   top-level WebMessageReceived (only a frame's own handler, which the fake has none of).
// New windows, downloads and external schemes (begin):
// - new_window {"uri", "user": bool, "width", "height", "left", "top", "name", "frame",
//   "download"}: NewWindowRequested (its features report a size or position only when given;
//   "frame" is the address of the frame that asked, else the top document asked; with
//   "frame_unknown" the engine names no frame), then "new_window_decision" {"uri",
//   "handled", "new_window", "new_window_check", "deferred"}. A window the program puts is
//   checked ("new_window_put" {"check": {"view", "same_environment", "fresh", "accepted"}}): the
//   engine takes only a view of the opener's environment that has not navigated, and then
//   navigates it to "uri", or, with "download" (a download command's fields), downloads instead.
//   Taking it replaces the view's contents: its filters and WebResourceRequested handlers added
//   before are dropped ("new_window_contents_replaced"). The features' ShouldDisplay* are FALSE
//   for a popup (a size or position given) and TRUE otherwise ("should_display" in the decision).
// - title {"title"}: the document's title changes (DocumentTitleChanged).
// - window_close: the page calls window.close() (WindowCloseRequested; "window_close_raised").
// - download {"url", "name", "content", "interrupt": bool, "disposition", "resumable": bool}:
//   DownloadStarting, the engine's own path being "name" in the temporary folder;
//   "download_decision" {"url", "path", "handled", "cancelled", "deferred"}; unless cancelled,
//   "content" is written to the path in two halves, then "download_state" {"state": "completed"
//   | "interrupted" | "cannot_create", "path"} (an interrupted one stops after the first half and
//   leaves it there; with "resumable", CanResume is TRUE and Resume completes it,
//   "download_resumed"). "disposition" is the response's Content-Disposition; "attachment..."
//   makes the address a file for later navigations to it (downloaded at once and whole). A lost
//   browser process stops its downloads where they are ("download_stopped").
// - external_uri {"uri", "user": bool}: LaunchingExternalUriScheme, then "external_uri_decision"
//   {"uri", "cancelled"}.
// These commands take "view": the number that "controller_created" reports (0 is the first
// view, `main`'s; popup windows' views follow); without it, the first view.
// New windows, downloads and external schemes (end).
// - permission {"uri", "kind": COREWEBVIEW2_PERMISSION_KIND, "user": bool}: a page asks for a
//   permission; PermissionRequested, then "permission_decision" {"uri", "kind", "state" (default,
//   allow, deny), "deferred", "completed", "saves_in_profile"}; every put_State logs
//   "permission_state_put" {"state"}. The request's SavesInProfile starts TRUE: a state put with it
//   is kept in the profile
//   ("permission_saved_in_profile" {"uri", "kind", "state"}); a request left at the default state
//   gets the engine's own prompt ("engine_permission_prompt" {"uri", "kind"}), autoplay aside.
//   While a deferral taken on the request is open, the page's script is blocked (as documented):
//   the page's own commands (message, notify, close_notification, permission, new_window,
//   window_close) wait, each logged "page_script_blocked" {"op"}, and run once the last open
//   deferral completes ("page_script_resumed").
// Notifications (begin):
// - notify {"origin", "title", "body", "icon", "tag", "silent": bool}: the page calls
//   new Notification(...); "notification_raise" just before NotificationReceived, then
//   "notification_received" {"origin", "handled", "deferred", "completed"}. The notification's
//   ReportShown / ReportClicked / ReportClosed log "notification_report" {"report": "shown",
//   "clicked", "closed", "ok"}; as documented they fail with ERROR_INVALID_STATE ("ok" false)
//   unless Handled was set, and a click or a close also unless "shown" came first. An accepted
//   click logs "notification_onclick", an accepted close "notification_onclose" (the page's
//   onclick / onclose runs).
// - close_notification {"id"}: the page calls close() on the notification raised with that id;
//   "notification_close_requested", then its CloseRequested.
// Notifications (end).
// Recovery (begin):
// - process_failed {"kind": int, "exit_first": bool}: ProcessFailed with that
//   COREWEBVIEW2_PROCESS_FAILED_KIND (logged first as "process_failed"). A render process's exit
//   first shows the engine's error page (a new document, "content_loading" with "error_page").
//   The browser process's exit closes every view of its environments (their methods then fail
//   with ERROR_INVALID_STATE, logged as "closed_view_call"; the environments make no more views),
//   raises ProcessFailed on each, and 300 ms later BrowserProcessExited (FAILED) on each of the
//   environments ("browser_process_exited"); with "exit_first" that comes first. Until then a new
//   environment for the folder fails with ERROR_INVALID_STATE, as does one whose options differ
//   from those of the folder's running browser process.
// - hang {"interval_ms", "times"}: the page stops answering: ProcessFailed with
//   RENDER_PROCESS_UNRESPONSIVE every interval, at most "times" reports, until a new document
//   commits ("hang_over").
// - accelerator {"key": int, "kind": int, "repeat": bool, "ctrl": bool, "alt": bool, "view"}: the
//   AcceleratorKeyPressed with that virtual key and COREWEBVIEW2_KEY_EVENT_KIND ("repeat": an
//   auto-repeated key, with WasKeyDown) on the controller of "view", then "accelerator_key"
//   {"key", "handled", "browser_action"}; with "ctrl" / "alt", Ctrl / Alt is held down in the UI
//   thread's keyboard state meanwhile. A key the handlers left goes to the engine's browser keys
//   while AreBrowserAcceleratorKeysEnabled is on: Alt+Left (a system key) and the browser's back
//   key go back ("browser_action" "back"), Alt+Right and its forward key forward. While the handler
//   runs, the browser process waits: navigate, reload and execute_script logged then carry
//   "in_key_handler".
// - before_unload {"asks": bool, "view"}: the page's beforeunload handler wants to ask before it
//   is left (a form with typed text), until a new document comes. A navigation away from it then
//   asks first: with the engine's default dialogs on, "default_script_dialog" (its own dialog,
//   never answered here); off, ScriptDialogOpening (BEFOREUNLOAD), logged as "script_dialog"
//   {"deferred"}, then "before_unload_answered" {"left"} once the handlers (or the deferral) are
//   done: Accept() lets the navigation go on; otherwise the page stays. kBeforeUnloadOrderVariable
//   "after_starting" asks after NavigationStarting instead of before it (a kept page then ends the
//   navigation cancelled).
// - script_dialog {"kind": COREWEBVIEW2_SCRIPT_DIALOG_KIND, "uri", "message", "view"}: the page
//   at "uri" calls alert(), confirm() or prompt(); as above, then "script_dialog_answered"
//   {"accepted"}.
// - execute_script: the fake runs what it models of a page: "location.href" answers the address;
//   a script calling location.replace(U) as the last call's argument, guarded by
//   location.href.startsWith(P), navigates (not user-initiated) to U and answers true when the
//   address starts with P, else answers false; anything else answers null.
// Recovery (end).
// - drop {"url", "upload_area": bool}: the user drops a file on the view, "url" being the file:
//   address the engine makes of it. On an upload area of the page, the page takes it
//   ("files_dropped_on_page"); anywhere else the engine navigates the top-level document there, as
//   the navigate command with "user" true does.
// - dpi_changed {"dpi", "left", "top", "right", "bottom"}: the system tells the view's window
//   that its density changed (WM_DPICHANGED, with that suggested rectangle); "dpi_changed_sent"
//   once the window has handled it.
//
// What the fake logs ("event"):
//   version_query, environment {"browser_folder", "user_data_folder" (null when none),
//   "schemes": [{"name", "treat_as_secure", "has_authority", "allowed_origins"}],
//   "additional_arguments", "language"}, controller_created {"parent"}, command_window,
//   setting {"name", "value"}, bounds {"left", "top", "right", "bottom"}, visible {"value"},
//   parent_moved, move_focus {"reason"}, controller_closed, memory_target {"level"},
//   handler_added / handler_removed {"name"}, filter_added / filter_removed {"uri", "context"},
//   script_added {"script"}, navigate {"url"}, reload, navigation_starting {"url", "cancelled"},
//   content_loading, navigation_completed {"url", "success", "error"}, frame_navigated {"url"},
//   execute_script {"script"}, post_message {"json"}, resource_unfiltered {"url"},
//   resource_response {"url", "status", "reason", "headers", "content", "responded"},
//   message_delivered {"source", "frame"}, new_window_decision {"uri", "handled",
//   "new_window", "deferred"}, not_implemented {"method"}.
// Events that concern a document carry "document": the top-level document current then, counted
// from 1 at the first committed navigation (0 before it).
#pragma once

#include <windows.h>

namespace qv_fake {

inline constexpr const wchar_t* kCommandWindowClass = L"qv-fake-webview2";
inline constexpr ULONG_PTR kCommandTag = 0x71766677;  // "qvfw"
inline constexpr const wchar_t* kLogVariable = L"QV_FAKE_WEBVIEW2_LOG";
// "keep": WebResourceRequested's Request.Uri keeps the address's fragment (else it is removed).
inline constexpr const wchar_t* kRequestFragmentVariable = L"QV_FAKE_WEBVIEW2_REQUEST_FRAGMENT";
// "after_starting": a page's beforeunload question comes after NavigationStarting (else before).
inline constexpr const wchar_t* kBeforeUnloadOrderVariable = L"QV_FAKE_WEBVIEW2_BEFOREUNLOAD";
// An HRESULT (as a decimal or 0x number): environment creation fails with it.
inline constexpr const wchar_t* kEnvironmentResultVariable = L"QV_FAKE_WEBVIEW2_ENVIRONMENT_RESULT";
// "completed_first": a navigation that becomes a download ends (NavigationCompleted, failed with
// CONNECTION_ABORTED) before its DownloadStarting is raised; else DownloadStarting comes first.
// The runtime's tracker reports both orders.
inline constexpr const wchar_t* kDownloadNavigationVariable =
    L"QV_FAKE_WEBVIEW2_DOWNLOAD_NAVIGATION";
// "fail": once a download's view is closed, the download stops and the operation's methods fail
// with ERROR_INVALID_STATE (after a view closes "most methods will fail"); else they go on
// answering, and a download of a lost browser process answers IN_PROGRESS for good.
inline constexpr const wchar_t* kClosedDownloadVariable = L"QV_FAKE_WEBVIEW2_CLOSED_DOWNLOAD";

}  // namespace qv_fake
