// Who may move a window, open windows and start downloads. The window has no address bar, so
// whatever it shows looks like the service: only the user, the window's own top document and the
// host move it anywhere; a frame of another origin or another window may only send it to the
// service. A binding reports who asked (as far as its engine can say); where it cannot, it says
// kUnknown and the rules take the stricter answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/downloads.h"
#include "core/new_window.h"
#include "core/permissions.h"

namespace qv {

// Both addresses have an origin, the same one.
bool same_origin(std::string_view a, std::string_view b);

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
  // For an unknown asker: something else than the top document may have asked (a frame of
  // another origin, another window). A binding that cannot rule that out on proof sets it: that
  // it saw no such frame is no proof (a blob: or about:blank document sends no Referer, a cached
  // page no frame responses).
  bool foreign_frame_present = false;
};

// From the least to the most strict: `stricter` compares them in this order.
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
// - Unknown askers may send it to the service or within the origin it shows now; elsewhere only
//   when nothing but the top document can have asked (`foreign_frame_present` unset), else the
//   user is asked.
// - The local-content origin: only the host, or a local top document itself.
MoveDecision decide_move(const PermissionData& permissions, std::string_view service_origin,
                         const MoveRequest& request);

// The asker of a history step or reload of the top document that the host did not start. The
// engine names no asker for one, and the Referer it carries is the one of the entry's first
// visit. Another window cannot reach the window's history, so a gesture counts as the top
// document's own while it holds no frame of another origin; else nobody can be named.
Requester history_asker(bool user_gesture, bool foreign_frame_present);

// Of two decisions on one move, the one that lets less through (refused, then asked, then sent
// to the default browser, then allowed): where two readings of what the engine reports disagree,
// the stricter one counts.
MoveDecision stricter(const MoveDecision& a, const MoveDecision& b);

// The user's answers to "此页面想要前往 …" during one page load: after 拒绝, the page's further
// tries are refused without asking again, until a new page load.
class PageMoves {
 public:
  MoveDecision judge(MoveDecision decision) const {
    if (decision.verdict == MoveVerdict::kAsk && refused_) return {MoveVerdict::kRefuse, {}};
    return decision;
  }
  void refused() { refused_ = true; }
  void new_page() { refused_ = false; }

 private:
  bool refused_ = false;
};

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

// What the binding knows of the page around a download.
struct DownloadPage {
  // The page holds a frame of another origin than its own: a download nobody can name may be
  // that frame's. Unset, the binding has no such knowledge and an unnamed download counts as a
  // foreign frame's anyway.
  std::optional<bool> foreign_frame_present;
  // The service's origin: a page of another origin in a client window gets one gesture-less
  // download per window, not per page load (else it reloads itself for the next one). Empty:
  // per page load only.
  std::string service_origin;
};

// The download admission of `page` for a download that `by` started: a frame's download is
// judged by the frame's origin, not the page around it or the file's; a download whose asker the
// engine cannot name counts as a gesture-less one from a foreign frame while the page holds one
// (or may), else as the page's own.
DownloadVerdict admit_download(PageDownloads& page, const std::string& url,
                               const std::string& page_url, const Requester& by,
                               const DownloadPage& around = {});

}  // namespace qv
