/*
 * Answers a page's command once it is admitted: the name is split into an area and a verb, and
 * each area's helper looks up the service the program keeps in the app's state and turns its
 * Result into a CommandAnswer. A missing service, an unknown area and an unknown verb all give the
 * same not-found text, built from the full name. The async form takes its own path only for a
 * reveal that the opener can do asynchronously. Every other case goes back to the synchronous
 * answer. decide_link uses the same opener scope check for links that would leave the window.
 */
#include "shell/host_commands.h"

#include "core/launch_at_login.h"

namespace qv::shell {
namespace {

// A success carries no value to the page, so it becomes the empty answer; a failure keeps only the
// error's message.
CommandAnswer from(Result<void> done) {
  return done ? CommandAnswer::none() : CommandAnswer::failure(done.error().message);
}

CommandAnswer launch_at_login(App& app, const std::string& verb, std::string_view name) {
  auto* launch = app.state<LaunchAtLogin>();
  // An app without LaunchAtLogin answers as if the command did not exist, not with an error of its
  // own.
  if (!launch) return CommandAnswer::failure(not_found_text(name));
  if (verb == "is_enabled") {
    auto enabled = launch->is_enabled();
    return enabled ? CommandAnswer::of(*enabled) : CommandAnswer::failure(enabled.error().message);
  }
  if (verb == "enable") return from(launch->enable());
  if (verb == "disable") return from(launch->disable());
  return CommandAnswer::failure(not_found_text(name));
}

CommandAnswer opener(App& app, const std::string& verb, std::string_view name,
                     const ArgLookup& arg) {
  auto* ops = app.state<Opener>();
  if (!ops) return CommandAnswer::failure(not_found_text(name));
  if (verb == "open_url") {
    auto url = arg("url");
    if (!url) return CommandAnswer::failure("invalid args `url` for command `open_url`");
    // The system receives the address in the form the scope check hands back, not the raw
    // argument.
    auto allowed = check_opener_scope(app.context().permissions, *url);
    if (!allowed) return CommandAnswer::failure(allowed.error().message);
    return from(open_url(app, *allowed));
  }
  if (verb == "reveal_item_in_dir") {
    auto path = arg("path");
    if (!path)
      return CommandAnswer::failure("invalid args `path` for command `reveal_item_in_dir`");
    return from(reveal_item_in_dir(app, *path));
  }
  return CommandAnswer::failure(not_found_text(name));
}

// These read only the configuration, so they need no service and cannot fail except on an unknown
// verb.
CommandAnswer app_query(App& app, const std::string& verb, std::string_view name) {
  const auto& identity = app.context().config.identity;
  if (verb == "name") return CommandAnswer::of(identity.product_name);
  if (verb == "version") return CommandAnswer::of(identity.version);
  if (verb == "identifier") return CommandAnswer::of(identity.identifier);
  return CommandAnswer::failure(not_found_text(name));
}

}  // namespace

Result<void> open_url(App& app, const std::string& url) {
  auto* opener = app.state<Opener>();
  if (!opener || !opener->open_url) return fail("no opener");
  return opener->open_url(url);
}

Result<void> reveal_item_in_dir(App& app, const std::string& path) {
  auto* opener = app.state<Opener>();
  if (!opener || !opener->reveal_item_in_dir) return fail("no opener");
  return opener->reveal_item_in_dir(path);
}

CommandAnswer answer_command(App& app, const Sender& sender, std::string_view name,
                             const ArgLookup& arg) {
  // Admission comes before parsing, so a refused command gets the refusal text even when its name
  // is malformed.
  auto admitted = admit(app.context().permissions, name, sender);
  if (!admitted) return CommandAnswer::failure(admitted.error().message);
  auto command = parse_command_name(name);
  if (!command) return CommandAnswer::failure(not_found_text(name));
  if (command->area == "autostart") return launch_at_login(app, command->command, name);
  if (command->area == "opener") return opener(app, command->command, name, arg);
  if (command->area == "app") return app_query(app, command->command, name);
  return CommandAnswer::failure(not_found_text(name));
}

void answer_command_async(App& app, const Sender& sender, std::string_view name,
                          const ArgLookup& arg, std::function<void(CommandAnswer)> done) {
  auto* ops = app.state<Opener>();
  auto command = parse_command_name(name);
  const bool reveal = ops && command && command->area == "opener" &&
                      command->command == "reveal_item_in_dir" && ops->reveal_item_in_dir_async;
  // Anything but an admitted asynchronous reveal goes through answer_command, which checks
  // admission again and gives the page the same answer the synchronous form would.
  if (!reveal || !admit(app.context().permissions, name, sender)) {
    return done(answer_command(app, sender, name, arg));
  }
  auto path = arg("path");
  // A reveal without a path is left to answer_command, which produces the invalid-args failure.
  if (!path) return done(answer_command(app, sender, name, arg));
  ops->reveal_item_in_dir_async(
      *path, [done = std::move(done)](Result<void> revealed) { done(from(std::move(revealed))); });
}

LinkDecision decide_link(const PermissionData& permissions, const LinkRequest& request) {
  if (!request.new_window) {
    bool wants_new_window = request.ctrl || request.shift || request.button == 2;
    // Example: a plain primary click (button 1, no modifiers) leaves wants_new_window false and
    // returns the default, so the window navigates. The same click with Ctrl held goes on to the
    // checks below.
    if (!request.link_click || request.alt || request.meta || !wants_new_window) return {};
  }
  // From here on the window never navigates: without a gesture, or with Alt or Meta held, the link
  // is dropped instead of being left to the engine.
  if (!request.user_gesture || request.alt || request.meta) return {LinkChoice::kDrop, {}};
  auto allowed = check_opener_scope(permissions, request.url);
  if (!allowed) return {LinkChoice::kDrop, {}};
  return {LinkChoice::kOpenOutside, std::move(allowed).value()};
}

}  // namespace qv::shell
