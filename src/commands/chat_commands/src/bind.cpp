/*
 * Registers the custom chat command functions under the names the interface calls them by, and
 * tells the rules module which chat triggers those commands already use.
 */
#include "commands/chat_commands/chat_commands.hpp"
#include "dispatch/bindings.hpp"
#include "rules/triggers.hpp"

namespace corvane::commands {

void bind_chat_commands(dispatch::Bindings& b) {
  using namespace chat_commands;
  using dispatch::arg;
  b.async("add_chat_command", add_chat_command, arg<std::string>("trigger"), arg<std::string>("response"),
          arg<std::string>("description"), arg<std::uint32_t>("cooldownSeconds"),
          arg<std::uint32_t>("userCooldownSeconds"));
  b.async("delete_chat_command", delete_chat_command, arg<std::string>("id"));
  b.async("get_chat_commands", get_chat_commands);
  b.async("update_chat_command", update_chat_command, arg<std::string>("id"), arg<std::string>("trigger"),
          arg<std::string>("response"), arg<std::string>("description"), arg<std::uint32_t>("cooldownSeconds"),
          arg<std::uint32_t>("userCooldownSeconds"), arg<bool>("enabled"));
  b.sync("get_chat_triggers", rules::triggers_in_use);

  rules::answer_in_chat("commands", [] {
    std::vector<rules::TriggerInUse> in_use;
    // Reads the file itself, not the kept list. The source has the same form as the `own` text
    // update_chat_command passes, "command:" plus the id, which is how a command's own trigger is
    // told from one taken by another.
    for (const auto& c : load_chat_commands())
      in_use.push_back({.trigger = c.trigger, .owner = "a custom command", .source = "command:" + c.id});
    return in_use;
  });
}

}  // namespace corvane::commands
