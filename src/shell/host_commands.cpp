#include "shell/host_commands.h"

#include "core/launch_at_login.h"

namespace qv::shell {
namespace {

CommandAnswer from(Result<void> done) {
  return done ? CommandAnswer::none() : CommandAnswer::failure(done.error().message);
}

CommandAnswer autostart(App& app, const std::string& verb, std::string_view name) {
  auto* launch = app.state<LaunchAtLogin>();
  if (!launch) return CommandAnswer::failure(not_found_text(name));
  if (verb == "is_enabled") {
    auto enabled = launch->is_enabled();
    return enabled ? CommandAnswer::of(*enabled) : CommandAnswer::failure(enabled.error().message);
  }
  if (verb == "enable") return from(launch->enable());
  if (verb == "disable") return from(launch->disable());
  return CommandAnswer::failure(not_found_text(name));
}

CommandAnswer opener(App& app, const std::string& verb, std::string_view name, const ArgLookup& arg,
                     const OpenerOps& ops) {
  if (verb == "open_url") {
    auto url = arg("url");
    if (!url) return CommandAnswer::failure("invalid args `url` for command `open_url`");
    auto allowed = check_opener_scope(app.context().permissions, *url);
    if (!allowed) return CommandAnswer::failure(allowed.error().message);
    return from(ops.open_url(*allowed));
  }
  if (verb == "reveal_item_in_dir") {
    auto path = arg("path");
    if (!path)
      return CommandAnswer::failure("invalid args `path` for command `reveal_item_in_dir`");
    return from(ops.reveal_item_in_dir(*path));
  }
  return CommandAnswer::failure(not_found_text(name));
}

CommandAnswer app_query(App& app, const std::string& verb, std::string_view name) {
  const auto& identity = app.context().config.identity;
  if (verb == "name") return CommandAnswer::of(identity.product_name);
  if (verb == "version") return CommandAnswer::of(identity.version);
  if (verb == "identifier") return CommandAnswer::of(identity.identifier);
  return CommandAnswer::failure(not_found_text(name));
}

}  // namespace

CommandAnswer answer_command(App& app, const Sender& sender, std::string_view name,
                             const ArgLookup& arg, const OpenerOps& ops) {
  auto admitted = admit(app.context().permissions, name, sender);
  if (!admitted) return CommandAnswer::failure(admitted.error().message);
  auto command = parse_command_name(name);
  if (!command) return CommandAnswer::failure(not_found_text(name));
  if (command->area == "autostart") return autostart(app, command->command, name);
  if (command->area == "opener") return opener(app, command->command, name, arg, ops);
  if (command->area == "app") return app_query(app, command->command, name);
  return CommandAnswer::failure(not_found_text(name));
}

}  // namespace qv::shell
