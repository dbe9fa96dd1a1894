// Which page-to-host commands a page may call, and from where.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace qv
