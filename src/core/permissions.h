// Which page-to-host commands a page may call, and from where.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv {

struct Grant {
  // A local grant matches only pages of the local-content origin; a remote one matches remote
  // pages whose address matches remote_url_pattern.
  bool local = true;
  std::string remote_url_pattern;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::string> scope;
};

struct ScopeEntry {
  std::string url;  // glob
};

struct Scope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct PermissionData {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  std::map<std::string, Scope, std::less<>> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;  // by area
};

// Where a request comes from, as the host knows it; nothing in the message itself counts.
enum class PageKind { kLocal, kRemote };

struct Sender {
  std::string window_label;
  std::string webview_label;
  PageKind page = PageKind::kRemote;
  std::string url;  // the page's address; only remote grants look at it
};

// "*" stands for any sequence of characters (including none), "?" for exactly one; everything
// else matches only itself.
bool glob_match(std::string_view pattern, std::string_view text);

struct CommandName {
  std::string area;
  std::string command;
};
// "plugin:" + area + "|" + command; nothing else names a command.
std::optional<CommandName> parse_command_name(std::string_view name);

std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

// Admits a request when no denial matches it and at least one grant does; hands back the grants
// that matched. A refusal carries the text the page sees.
Result<std::vector<const Grant*>> admit(const PermissionData& data, std::string_view command,
                                        const Sender& sender);

// The opener's URL scope: the deny list wins, then one allow entry must match. Schemes compare
// without regard to case. Answers the URL to hand over (scheme in lower case).
Result<std::string> check_opener_scope(const PermissionData& data, std::string_view url);

}  // namespace qv
