/*
 * Checks what a page may do. admit looks a command up first among denied grants, where any grant
 * that fits the sender refuses it, then among allowed grants, returning every one that fits. A
 * grant fits when its page context matches (local, or remote with a matching URL glob) and a
 * window or webview label glob matches too. check_opener_scope lower-cases a valid scheme and
 * tests the URL against the global "opener" scope, deny list first. glob_match backs every pattern
 * test, with '*' for any run of characters and '?' for one.
 */
#include "core/permissions.h"

#include <algorithm>
#include <cctype>

namespace qv {
namespace {

constexpr std::string_view kCommandPrefix = "plugin:";

bool valid_scheme(std::string_view s) {
  // A scheme must start with a letter, followed only by letters, digits, '+', '-' or '.'.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, text); });
}

bool grant_matches(const Grant& grant, const Sender& sender) {
  // Local grants ignore remote_url_pattern and fit only local pages; remote grants need the
  // sender's URL to match the glob.
  bool context = grant.local ? sender.page == PageKind::kLocal
                             : sender.page == PageKind::kRemote &&
                                   glob_match(grant.remote_url_pattern, sender.url);
  if (!context) return false;
  // Either label list suffices, and an empty list matches nothing.
  return any_glob(grant.window_patterns, sender.window_label) ||
         any_glob(grant.webview_patterns, sender.webview_label);
}

bool scope_lists_match(const std::vector<ScopeEntry>& entries, std::string_view url) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const ScopeEntry& e) { return glob_match(e.url, url); });
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy with one backtrack point: the last "*" seen absorbs one more character on a mismatch.
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, resume = 0;
  // Trace "a*c" against "abc": 'a' matches; the '*' records star=1, resume=1; 'c' against 'b'
  // fails, so it backtracks to p=2, t=2; 'c' matches.
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<CommandName> parse_command_name(std::string_view name) {
  if (!name.starts_with(kCommandPrefix)) return std::nullopt;
  name.remove_prefix(kCommandPrefix.size());
  auto bar = name.find('|');
  // Both halves must be non-empty with exactly one bar: "plugin:fs|read" gives {"fs", "read"},
  // while "plugin:|read", "plugin:fs|" and "plugin:a|b|c" give nullopt.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  if (name.find('|', bar + 1) != std::string_view::npos) return std::nullopt;
  return CommandName{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

Result<std::vector<const Grant*>> admit(const PermissionData& data, std::string_view command,
                                        const Sender& sender) {
  // One matching denied grant refuses the command even when allowed grants also match.
  if (auto denied = data.denied.find(command); denied != data.denied.end()) {
    for (const auto& grant : denied->second)
      if (grant_matches(grant, sender)) return fail(not_allowed_text(command));
  }
  auto allowed = data.allowed.find(command);
  // An unknown command and one with no fitting grant give the same "not allowed" text.
  if (allowed == data.allowed.end()) return fail(not_allowed_text(command));
  std::vector<const Grant*> matched;
  for (const auto& grant : allowed->second)
    if (grant_matches(grant, sender)) matched.push_back(&grant);
  if (matched.empty()) return fail(not_allowed_text(command));
  return matched;
}

Result<std::string> check_opener_scope(const PermissionData& data, std::string_view url) {
  std::string normalised(url);
  if (auto colon = normalised.find(':');
      colon != std::string::npos && valid_scheme(std::string_view(normalised).substr(0, colon))) {
    std::transform(normalised.begin(), normalised.begin() + static_cast<long>(colon),
                   normalised.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  auto refused = [&] { return fail("Not allowed to open url " + std::string(url)); };
  auto scope = data.global_scopes.find(std::string_view("opener"));
  // Without an "opener" scope every URL is refused. A refusal quotes the URL as given, while
  // success returns the normalised form.
  if (scope == data.global_scopes.end()) return refused();
  if (scope_lists_match(scope->second.deny, normalised)) return refused();
  if (!scope_lists_match(scope->second.allow, normalised)) return refused();
  return normalised;
}

}  // namespace qv
