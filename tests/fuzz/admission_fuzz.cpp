// Admission and the opener scope against arbitrary command names, senders and URLs: nothing
// outside the grant table, no remote page and no other window may ever be admitted, and only the
// four opener schemes may pass the scope.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_context.h"
#include "core/permissions.h"

namespace {

// Reference matcher: plain recursion, obviously right, slow on purpose.
bool reference_glob(std::string_view p, std::string_view t) {
  if (p.empty()) return t.empty();
  if (p[0] == '*')
    return reference_glob(p.substr(1), t) || (!t.empty() && reference_glob(p, t.substr(1)));
  if (t.empty()) return false;
  return (p[0] == '?' || p[0] == t[0]) && reference_glob(p.substr(1), t.substr(1));
}

std::string_view take(std::string_view& in) {
  auto cut = in.find('\n');
  std::string_view part = in.substr(0, cut);
  in = cut == std::string_view::npos ? std::string_view{} : in.substr(cut + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qv::PermissionData permissions = qv::generated_permissions();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  uint8_t flags = in.empty() ? 0 : static_cast<uint8_t>(in[0]);
  if (!in.empty()) in.remove_prefix(1);
  std::string_view command = take(in), window = take(in), view = take(in), url = take(in);

  qv::Sender sender{std::string(window), std::string(view),
                    (flags & 1) ? qv::PageKind::kLocal : qv::PageKind::kRemote, std::string(url)};
  auto admitted = qv::admit(permissions, command, sender);
  if (admitted) {
    if (sender.page != qv::PageKind::kLocal || window != "main") __builtin_trap();
    if (!permissions.allowed.count(command)) __builtin_trap();
  } else if (admitted.error().message != qv::not_allowed_text(command)) {
    __builtin_trap();
  }

  auto scoped = qv::check_opener_scope(permissions, url);
  if (scoped) {
    const std::string& u = *scoped;
    if (!(u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:") ||
          u.starts_with("tel:")))
      __builtin_trap();
  }

  if (window.size() <= 10 && view.size() <= 16 &&
      qv::glob_match(window, view) != reference_glob(window, view))
    __builtin_trap();
  return 0;
}
