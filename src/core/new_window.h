// What happens when a page asks for a new window or for a link that leaves the page: a window
// of the client's own, the user's default browser (or mail and phone programs), or nothing.
// The same rules on every engine; a binding only reports how the window was asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/permissions.h"
#include "core/url.h"

namespace qv {

// How the page or the user asked for the new window.
enum class WindowAsk {
  kLinkTarget,     // a link or form with a target (target=_blank)
  kModifiedClick,  // a link clicked with Ctrl or Shift held
  kMiddleClick,    // a link clicked with the middle button
  kContextMenu,    // the view's own context menu ("open link in new window"); always the user's
  kScript,         // window.open
};

struct NewWindowRequest {
  std::string url;         // empty or about:blank: a window the opener fills in itself
  std::string opener_url;  // the address of the page that asks
  WindowAsk how = WindowAsk::kScript;
  bool user_gesture = false;
};

enum class NewWindowChoice {
  kPopup,           // a window of the client's own: same profile and session
  kDefaultBrowser,  // the address goes to the system's default handler; nothing opens here
  kDrop,            // nothing opens
};

struct NewWindowDecision {
  NewWindowChoice choice = NewWindowChoice::kDrop;
  std::string url;  // what the default handler gets (scheme in lower case)
};

// The service's own windows stay in the client, signed in: any way of asking opens a popup, and
// its own pages may open one without a gesture (the export a request prepared). A script-opened
// window of another origin is a popup only from a gesture (sign-in and payment flows talk back
// to their opener). A link of another origin meant for a new window goes to the default browser,
// only from a gesture and only inside the opener scope. Everything else is dropped.
NewWindowDecision decide_new_window(const PermissionData& permissions,
                                    std::string_view service_origin,
                                    const NewWindowRequest& request);

// A plain click (or a gesture's navigation) to an address that the window cannot show:
// mailto: and tel: go to the default handler from a gesture and the page stays; without a
// gesture nothing happens. Other addresses are the engine's business (nullopt).
std::optional<NewWindowDecision> decide_handler_navigation(const PermissionData& permissions,
                                                           std::string_view url, bool user_gesture);

// One user gesture launches at most one external handler and opens at most one popup, however
// many requests the page's handler makes of it. Each real input event (a button or key press
// reaching the view) begins a new gesture; the engine's gesture flag alone does not, since one
// press keeps it set for every request the handler makes.
class GestureBudget {
 public:
  void begin_gesture() {
    ++gesture_;
    launched_ = popped_ = false;
  }
  // The requests carry the engine's gesture flag; without one they never draw on the budget.
  bool take_launch() { return take(launched_); }
  bool take_popup() { return take(popped_); }
  uint64_t gesture() const { return gesture_; }

 private:
  bool take(bool& used) {
    if (gesture_ == 0 || used) return false;
    used = true;
    return true;
  }
  uint64_t gesture_ = 0;
  bool launched_ = false, popped_ = false;
};

}  // namespace qv
