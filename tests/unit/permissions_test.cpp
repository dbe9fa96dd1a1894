/*
 * Checks the command permission layer from several sides. The generated grant data is compared
 * with a hand-kept table of plugin commands. admit is then exercised three ways: with senders that
 * must be refused, with command names outside the table, and with a hand-built PermissionData that
 * shows denials winning over grants and how local or remote kind and window and view labels are
 * matched. Separate tests pin parse_command_name, the glob matcher behind labels and URL patterns,
 * and check_opener_scope, which lowercases a URL's scheme and checks it against the opener scope's
 * allow and deny lists.
 */
#include "core/permissions.h"

#include <gtest/gtest.h>

#include <set>

#include "core/app_context.h"

namespace qv {
namespace {

// The grant table as the product defines it, kept apart from config/ so a drift in either shows.
const std::map<std::string, std::vector<std::string>> kTable = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
};

// Joins each area and command of kTable as "plugin:<area>|<command>", so "app" and "name" give
// "plugin:app|name". The set orders and deduplicates the names, so it compares equal to the
// generated key set whatever order the map yields.
std::set<std::string> table_names() {
  std::set<std::string> names;
  for (const auto& [area, commands] : kTable)
    for (const auto& c : commands) names.insert("plugin:" + area + "|" + c);
  return names;
}

// Fields are window label, view label, page kind and URL. This is the one sender every generated
// grant should admit: window and view both "main", and a local page at the app's own origin.
Sender local_main() { return Sender{"main", "main", PageKind::kLocal, "qv://localhost/"}; }

TEST(Permissions, GeneratedDataIsTheGrantTable) {
  PermissionData data = generated_permissions();
  std::set<std::string> generated;
  for (const auto& [name, grants] : data.allowed) {
    generated.insert(name);
    // Every generated command carries exactly one grant: local only, window pattern exactly
    // "main", no view patterns and no scope.
    ASSERT_EQ(grants.size(), 1u) << name;
    const Grant& g = grants[0];
    EXPECT_TRUE(g.local) << name;
    EXPECT_EQ(g.window_patterns, std::vector<std::string>{"main"}) << name;
    EXPECT_TRUE(g.webview_patterns.empty()) << name;
    EXPECT_FALSE(g.scope) << name;
  }
  EXPECT_EQ(generated, table_names());
  // 97 is the sum of kTable's per-area counts (8+3+4+5+22+2+8+1+12+4+28). It is pinned separately,
  // so an entry added to or dropped from both lists alike still shows.
  EXPECT_EQ(generated.size(), 97u);
  EXPECT_TRUE(data.denied.empty());
  EXPECT_TRUE(data.command_scopes.empty());
  // The only global scope is the opener's. Its allow patterns cover mailto, tel, http and https,
  // and its deny list starts empty.
  ASSERT_EQ(data.global_scopes.size(), 1u);
  const Scope& opener = data.global_scopes.at("opener");
  std::vector<std::string> allow;
  for (const auto& e : opener.allow) allow.push_back(e.url);
  EXPECT_EQ(allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());
}

TEST(Permissions, EveryGrantedCommandIsAdmittedOnlyFromALocalPageInMain) {
  PermissionData data = generated_permissions();
  // Each sender differs from local_main in one respect: a remote page, another window, "Main"
  // (matching is case-sensitive), "main2" (no prefix match without a wildcard), an empty label, or
  // "main" only as the view label.
  const Sender refused_senders[] = {
      {"main", "main", PageKind::kRemote, "https://127.0.0.1/desktop-login"},
      {"settings", "settings", PageKind::kLocal, "qv://localhost/"},
      {"Main", "Main", PageKind::kLocal, "qv://localhost/"},
      {"main2", "main2", PageKind::kLocal, "qv://localhost/"},
      {"", "", PageKind::kLocal, "qv://localhost/"},
      // A view labelled main inside another window: the grants name no view patterns.
      {"other", "main", PageKind::kLocal, "qv://localhost/"},
  };
  for (const auto& name : table_names()) {
    auto admitted = admit(data, name, local_main());
    ASSERT_TRUE(admitted) << name;
    // Only one grant matches, so admit returns a list of one.
    EXPECT_EQ(admitted->size(), 1u);
    for (const auto& sender : refused_senders) {
      auto refused = admit(data, name, sender);
      ASSERT_FALSE(refused) << name << " from " << sender.window_label;
      // The refusal message is the same whatever the reason, so it reveals nothing about which
      // condition failed.
      EXPECT_EQ(refused.error().message, "Command " + name + " not allowed by ACL");
    }
  }
}

TEST(Permissions, CommandsOutsideTheTableAreRefusedEvenLocally) {
  PermissionData data = generated_permissions();
  // Near misses: unlisted commands of listed areas, a missing "plugin:" prefix, a trailing space,
  // an uppercase area, an empty area or command, and an extra "|" part. Each gets the ACL refusal,
  // not a separate parse error.
  for (std::string name :
       {"plugin:opener|open_path", "plugin:app|exit", "plugin:app|app_hide",
        "plugin:window|set_title", "plugin:webview|set_webview_size",
        "plugin:app|remove_data_store", "autostart|enable", "plugin:autostart|enable ",
        "plugin:AUTOSTART|enable", "plugin:autostart|", "plugin:|enable", "",
        "plugin:autostart|enable|x"}) {
    auto refused = admit(data, name, local_main());
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().message, "Command " + name + " not allowed by ACL");
  }
  // A command with no handler has its own wording, distinct from the ACL refusal.
  EXPECT_EQ(not_found_text("plugin:menu|new"), "Command plugin:menu|new not found");
}

TEST(Permissions, AdmissionOrderDeniedThenAllowedThenContextAndLabels) {
  // Grant fields in order: local flag, remote URL pattern, window patterns, view patterns,
  // optional scope.
  auto local = [](std::vector<std::string> windows, std::vector<std::string> views = {}) {
    return Grant{true, "", std::move(windows), std::move(views), std::nullopt};
  };
  PermissionData data;
  data.allowed["plugin:a|x"] = {local({"main"}), local({"*"})};
  data.denied["plugin:a|x"] = {local({"quarantine"})};
  data.allowed["plugin:a|view"] = {local({}, {"pane-*"})};
  data.allowed["plugin:a|remote"] = {
      Grant{false, "https://partner.example/*", {"main"}, {}, std::nullopt}};

  // Both allowed grants of "plugin:a|x" match window "main" (through "main" and "*"), so two come
  // back. Window "side" matches only "*", which gives one.
  EXPECT_EQ(admit(data, "plugin:a|x", local_main())->size(), 2u);
  EXPECT_EQ(admit(data, "plugin:a|x", {"side", "side", PageKind::kLocal, ""})->size(), 1u);
  // A denial that matches wins over every grant; one that does not match changes nothing.
  EXPECT_FALSE(admit(data, "plugin:a|x", {"quarantine", "q", PageKind::kLocal, ""}));

  // A grant with no window patterns and view pattern "pane-*" admits by view label alone. The next
  // line shows the labels are not interchangeable: window "pane-1" with view "main" is refused.
  EXPECT_TRUE(admit(data, "plugin:a|view", {"any", "pane-1", PageKind::kLocal, ""}));
  EXPECT_FALSE(admit(data, "plugin:a|view", {"pane-1", "main", PageKind::kLocal, ""}));

  EXPECT_TRUE(admit(data, "plugin:a|remote",
                    {"main", "main", PageKind::kRemote, "https://partner.example/p"}));
  // The pattern needs a literal "/" right after "partner.example", so a host that merely starts
  // with it fails.
  EXPECT_FALSE(admit(data, "plugin:a|remote",
                     {"main", "main", PageKind::kRemote, "https://partner.example.evil/p"}));
  // A remote grant never matches a local page, a local grant never a remote one.
  EXPECT_FALSE(admit(data, "plugin:a|remote",
                     {"main", "main", PageKind::kLocal, "https://partner.example/p"}));
  // A local grant refuses a remote page even when the page claims the local origin, so the page
  // kind decides, not the URL.
  EXPECT_FALSE(admit(data, "plugin:a|x", {"main", "main", PageKind::kRemote, "qv://localhost/"}));
}

TEST(Permissions, CommandNames) {
  auto parsed = parse_command_name("plugin:autostart|is_enabled");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->area, "autostart");
  EXPECT_EQ(parsed->command, "is_enabled");
  // Only "plugin:", then a non-empty area, one "|" and a non-empty command parses. The prefix is
  // case-sensitive.
  for (auto bad : {"autostart|is_enabled", "plugin:autostart", "plugin:|x", "plugin:x|",
                   "plugin:a|b|c", "Plugin:a|b", ""})
    EXPECT_FALSE(parse_command_name(bad)) << bad;
}

TEST(Permissions, Glob) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "anything", true},
      {"m*n", "main", true},
      {"m*n", "mainx", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**", "x", true},
      {"https://*", "https://", true},
      {"https://*", "https:/", false},
      {"*x", "xxxxxxxxxxxxxxxxxxxxy", false},
      {"*", "*:.", true},
      {"a*", "a*b", true},
      {"*b", "*b", true},
  };
  // The glob always matches the whole text. '*' takes any run, including none, and '?' exactly one
  // character. A '*' or '.' in the text is literal. The long "*x" case fails on the trailing "y"
  // after the matcher tries every split.
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// On success, the handed-over URL has only its scheme lowercased; host and path keep their case.
// On refusal, the error quotes the URL as given.
TEST(Permissions, OpenerScope) {
  PermissionData data = generated_permissions();
  struct Case {
    const char* url;
    const char* handed_over;  // null: refused
  } cases[] = {
      {"https://example.com/a?b#c", "https://example.com/a?b#c"},
      {"http://example.com", "http://example.com"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"tel:+861012345678", "tel:+861012345678"},
      {"HTTPS://Example.com/Path", "https://Example.com/Path"},
      {"MailTo:x@example.com", "mailto:x@example.com"},
      {"file:///etc/passwd", nullptr},
      {"FILE:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"data:text/html,<script>alert(1)</script>", nullptr},
      {"ftp://example.com/", nullptr},
      {"qv://localhost/", nullptr},
      {"http:/x", nullptr},
      {"https:", nullptr},
      {"https:example.com", nullptr},
      {" https://example.com", nullptr},
      {"/relative/path", nullptr},
      {"", nullptr},
      {"httpsx://example.com", nullptr},
      {"smb://server/share", nullptr},
  };
  for (const auto& c : cases) {
    auto checked = check_opener_scope(data, c.url);
    if (c.handed_over) {
      ASSERT_TRUE(checked) << c.url;
      EXPECT_EQ(*checked, c.handed_over);
    } else {
      ASSERT_FALSE(checked) << c.url;
      // A scheme must be followed by "//" where the allow pattern has it, so "http:/x" and
      // "https:example.com" fail. A leading space also fails, because matching is on the raw text.
      EXPECT_EQ(checked.error().message, std::string("Not allowed to open url ") + c.url);
    }
  }

  // The deny list wins; without an opener scope nothing opens.
  data.global_scopes.at("opener").deny.push_back({"https://blocked.example/*"});
  EXPECT_FALSE(check_opener_scope(data, "https://blocked.example/x"));
  EXPECT_TRUE(check_opener_scope(data, "https://fine.example/x"));
  EXPECT_FALSE(check_opener_scope(PermissionData{}, "https://fine.example/x"));
}

}  // namespace
}  // namespace qv
