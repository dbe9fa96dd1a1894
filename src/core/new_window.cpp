#include "core/new_window.h"

#include <algorithm>
#include <cctype>

#include "core/url.h"

namespace qv {
namespace {

bool starts_with_scheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && ascii_lower(url.substr(0, scheme.size())) == scheme &&
         url[scheme.size()] == ':';
}

// A window the opener fills in itself belongs to the opener's origin.
bool blank(std::string_view url) {
  return url.empty() || ascii_lower(url) == "about:blank" ||
         ascii_lower(url.substr(0, 12)) == "about:blank#" ||
         ascii_lower(url.substr(0, 12)) == "about:blank?";
}

NewWindowDecision outside(const PermissionData& permissions, std::string_view url) {
  auto allowed = check_opener_scope(permissions, url);
  if (!allowed) return {NewWindowChoice::kDrop, {}};
  return {NewWindowChoice::kDefaultBrowser, std::move(allowed).value()};
}

}  // namespace

NewWindowDecision decide_new_window(const PermissionData& permissions,
                                    std::string_view service_origin,
                                    const NewWindowRequest& request) {
  const auto service = origin_of(service_origin);
  const auto opener = origin_of(request.opener_url);
  const bool from_service = service && opener == service;
  const bool fills_itself = blank(request.url);
  const auto target = fills_itself ? opener : origin_of(request.url);
  const bool to_service = service && target == service;
  const bool gesture = request.user_gesture || request.how == WindowAsk::kContextMenu;

  if (to_service) {
    // Without a gesture only the service's own pages open its windows; a foreign page cannot
    // make the signed-in service pop up on its own.
    if (gesture || from_service) return {NewWindowChoice::kPopup, {}};
    return {NewWindowChoice::kDrop, {}};
  }
  if (!gesture) return {NewWindowChoice::kDrop, {}};
  if (request.how == WindowAsk::kScript) {
    // A window of another origin that the page's script talks to: only web pages, in a popup.
    if (target) return {NewWindowChoice::kPopup, {}};
    if (fills_itself) return {NewWindowChoice::kDrop, {}};
    return outside(permissions, request.url);  // window.open("mailto:...") from a click
  }
  return outside(permissions, request.url);
}

std::optional<NewWindowDecision> decide_handler_navigation(const PermissionData& permissions,
                                                           std::string_view url,
                                                           bool user_gesture) {
  if (!starts_with_scheme(url, "mailto") && !starts_with_scheme(url, "tel")) return std::nullopt;
  if (!user_gesture) return NewWindowDecision{NewWindowChoice::kDrop, {}};
  return outside(permissions, url);
}

}  // namespace qv
