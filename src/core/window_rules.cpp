/*
 * Decides who may navigate a window, open a new one or start a download, by who asked. decide_move
 * tests local content first, then the askers that may go anywhere, then the service origin, and
 * then gesture rules for frames, other windows and unknown askers. decide_open works out the
 * gesture and opener, turns foreign askers away or to the default browser, and otherwise defers to
 * decide_new_window, limiting gesture-less popups through PageWindows. admit_download only fills a
 * DownloadAsk; PageDownloads::admit gives the verdict.
 */
#include "core/window_rules.h"

#include "core/local_content.h"
#include "core/url.h"

namespace qv {

// Two addresses without origins, such as two about:blank, are never the same origin, because the
// left one must have one.
bool same_origin(std::string_view a, std::string_view b) {
  auto left = origin_of(a);
  return left && left == origin_of(b);
}

namespace {

// Only http and https go to the default browser; qv and other schemes are refused instead.
bool web_address(std::string_view url) {
  auto parsed = Url::parse(url);
  return parsed && (parsed.value().scheme == "https" || parsed.value().scheme == "http");
}

// A frame of the top document's own origin acts for the top document.
Asker effective_asker(const MoveRequest& request) {
  if (request.by.asker == Asker::kFrame && same_origin(request.by.asker_url, request.top_url))
    return Asker::kTopDocument;
  return request.by.asker;
}

MoveDecision elsewhere_from_gesture(const PermissionData& permissions, const std::string& url) {
  if (!web_address(url)) return {MoveVerdict::kRefuse, {}};
  auto allowed = check_opener_scope(permissions, url);
  if (!allowed) return {MoveVerdict::kRefuse, {}};
  return {MoveVerdict::kDefaultBrowser, std::move(allowed).value()};
}

}  // namespace

MoveDecision decide_move(const PermissionData& permissions, std::string_view service_origin,
                         const MoveRequest& request) {
  const Asker asker = effective_asker(request);
  // Checked before the asker, so even a redirect or a web top document is refused on local
  // content.
  if (is_local_content_url(request.url)) {
    const bool own = asker == Asker::kHost ||
                     (asker == Asker::kTopDocument && is_local_content_url(request.top_url));
    return {own ? MoveVerdict::kAllow : MoveVerdict::kRefuse, {}};
  }
  switch (asker) {
    case Asker::kHost:
    case Asker::kTopDocument:
    case Asker::kRedirect:
      return {MoveVerdict::kAllow, {}};
    case Asker::kFrame:
    case Asker::kOtherWindow:
    case Asker::kUnknown:
      break;
  }
  // Frames, other windows and unknown askers may always go to the service's origin.
  if (same_origin(request.url, service_origin)) return {MoveVerdict::kAllow, {}};
  if (asker == Asker::kUnknown) {
    // Within the origin the window shows now (a partner's page turning itself into a blob: of
    // its own) it goes nowhere that could pass for the service.
    if (!request.foreign_frame_present || same_origin(request.url, request.top_url))
      return {MoveVerdict::kAllow, {}};
    return {MoveVerdict::kAsk, {}};
  }
  // A frame or another window without a gesture goes nowhere else.
  if (!request.by.user_gesture) return {MoveVerdict::kRefuse, {}};
  return elsewhere_from_gesture(permissions, request.url);
}

Requester history_asker(bool user_gesture, bool foreign_frame_present) {
  // Without a gesture the asker stays unknown even with no foreign frame present.
  if (user_gesture && !foreign_frame_present) return {Asker::kTopDocument, {}, true};
  return {Asker::kUnknown, {}, user_gesture};
}

MoveDecision stricter(const MoveDecision& a, const MoveDecision& b) {
  // Relies on MoveVerdict's order, from allow to refuse; on a tie, `a` is kept.
  return b.verdict > a.verdict ? b : a;
}

NewWindowDecision decide_open(const PermissionData& permissions, std::string_view service_origin,
                              const OpenRequest& request, PageWindows& page) {
  NewWindowRequest window = request.window;
  const Asker asker = request.by.asker;
  const bool menu = window.how == WindowAsk::kContextMenu;
  // A context menu and the host count as a gesture; an unknown asker never does, whatever the
  // engine reports.
  window.user_gesture =
      menu || asker == Asker::kHost || (asker != Asker::kUnknown && request.by.user_gesture);
  // For frames and other windows the asker's own address replaces the opener, so its origin is
  // what gets compared with the service.
  if (asker == Asker::kFrame || asker == Asker::kOtherWindow)
    window.opener_url = request.by.asker_url;
  const bool foreign_asker = !menu && (asker == Asker::kUnknown ||
                                       ((asker == Asker::kFrame || asker == Asker::kOtherWindow) &&
                                        !same_origin(window.opener_url, service_origin)));
  if (foreign_asker) {
    // An address without an origin, such as about:blank, gets no window from a foreign asker.
    if (!window.user_gesture || !origin_of(window.url)) return {NewWindowChoice::kDrop, {}};
    auto allowed = check_opener_scope(permissions, window.url);
    if (!allowed) return {NewWindowChoice::kDrop, {}};
    return {NewWindowChoice::kDefaultBrowser, std::move(allowed).value()};
  }
  auto decision = decide_new_window(permissions, service_origin, window);
  // Only gesture-less popups are limited; every other choice comes back unchanged.
  if (decision.choice != NewWindowChoice::kPopup || window.user_gesture) return decision;
  // Without a gesture: never a window the opener writes into, and one per page load.
  if (!origin_of(window.url) || !page.take()) return {NewWindowChoice::kDrop, {}};
  return decision;
}

DownloadVerdict admit_download(PageDownloads& page, const std::string& url,
                               const std::string& page_url, const Requester& by,
                               const DownloadPage& around) {
  DownloadAsk ask;
  ask.url = url;
  ask.page_url = page_url;
  // With no service origin known, no page counts as foreign.
  ask.foreign_page =
      !around.service_origin.empty() && !same_origin(page_url, around.service_origin);
  switch (by.asker) {
    case Asker::kHost:
      ask.user_gesture = true;
      break;
    case Asker::kTopDocument:
    case Asker::kRedirect:
      ask.user_gesture = by.user_gesture;
      break;
    case Asker::kFrame:
    case Asker::kOtherWindow:
      // The frame's own origin is compared with the page's, whatever address it downloads.
      ask.user_gesture = by.user_gesture;
      ask.from_frame = true;
      // The frame's address replaces the file's, so the frame's own origin is judged.
      ask.url = by.asker_url;
      break;
    case Asker::kUnknown:
      // An unset optional compares unequal to false, so a binding without knowledge takes the
      // foreign-frame branch.
      if (around.foreign_frame_present == false) {
        // Nothing but the page itself could have started it: its own, with the gesture seen.
        ask.user_gesture = by.user_gesture;
        break;
      }
      ask.from_frame = true;
      // No address is known, and the gesture is not copied, so this counts as a gesture-less
      // foreign frame.
      ask.url.clear();
      break;
  }
  return page.admit(ask);
}

}  // namespace qv
