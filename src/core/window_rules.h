// Who may move a window, open windows and start downloads. The window has no address bar, so
// whatever it shows looks like the service: only the user, the window's own top document and the
// host move it anywhere; a frame of another origin or another window may only send it to the
// service. A binding reports who asked (as far as its engine can say); where it cannot, it says
// kUnknown and the rules take the stricter answer.
#pragma once

#include <string>
#include <string_view>

#include "core/downloads.h"
#include "core/new_window.h"
#include "core/permissions.h"

namespace qv {

enum class Asker {
  kHost,         // the program itself: start-up, recovery, the capsule, F5 / Ctrl+R, its menus
  kTopDocument,  // the window's own top-level document (its links, scripts and forms)
  kFrame,        // a frame inside the top document; `asker_url` is the frame's address
  kOtherWindow,  // another window (opener.location, a named target); `asker_url` its address
  kRedirect,     // the server's redirect of a navigation that was allowed
  kUnknown,      // the engine cannot say who asked
};

struct Requester {
  Asker asker = Asker::kUnknown;
  std::string asker_url;      // kFrame, kOtherWindow: the asking document's address
  bool user_gesture = false;  // a gesture that reached the asking document itself
};

// A navigation of a window's top-level document.
struct MoveRequest {
  std::string url;      // where the window would go
  std::string top_url;  // what it shows now (empty before its first page)
  Requester by;
  // The top document holds a frame of another origin than its own right now (kUnknown only).
  bool foreign_frame_present = false;
};

enum class MoveVerdict {
  kAllow,
  kDefaultBrowser,  // `url` goes to the system's default handler; the window stays
  kAsk,             // the host asks the user in its own strip, outside the page
  kRefuse,
};

struct MoveDecision {
  MoveVerdict verdict = MoveVerdict::kRefuse;
  std::string url;  // kDefaultBrowser: what the handler gets
  bool operator==(const MoveDecision&) const = default;
};

// - The host, the top document itself (whatever its origin: a sign-in provider may move on by
//   script) and redirects of an allowed navigation move the window anywhere on the web.
// - A frame of another origin than the top document, or another window, may send it only to the
//   service's origin; from a gesture inside it, any other web address goes to the default
//   browser (opener scope) instead.
// - Unknown askers may send it to the service; elsewhere only while the top document holds no
//   frame of another origin (the move is then its own doing), else the user is asked.
// - The local-content origin: only the host, or a local top document itself.
MoveDecision decide_move(const PermissionData& permissions, std::string_view service_origin,
                         const MoveRequest& request);

// Windows that a page opened without a gesture during one page load: the service's "prepare,
// then open" flow opens one; more are dropped. A new page load starts a fresh count.
class PageWindows {
 public:
  bool take() { return opened_++ == 0; }
  void new_page() { opened_ = 0; }

 private:
  int opened_ = 0;
};

// A request for a new window, with who asked for it. `window.opener_url` is the address of the
// asking window's top document; `window.user_gesture` is ignored in favour of `by.user_gesture`
// (the gesture must have reached the asker).
struct OpenRequest {
  NewWindowRequest window;
  Requester by;
};

// decide_new_window, judged by the asker: a frame of another origin than the service (or an
// asker the engine cannot name) gets no client window: from a gesture in it, a web address goes
// to the default browser, else nothing. A window without an address opened without a gesture:
// none. The service's own gesture-less windows draw on `page` (one per page load).
NewWindowDecision decide_open(const PermissionData& permissions, std::string_view service_origin,
                              const OpenRequest& request, PageWindows& page);

// The download admission of `page` for a download that `by` started: a frame's download is
// judged by the frame's origin, not the page around it; a download whose asker the engine cannot
// name counts as a gesture-less one from a foreign frame.
DownloadVerdict admit_download(PageDownloads& page, const std::string& url,
                               const std::string& page_url, const Requester& by);

}  // namespace qv
