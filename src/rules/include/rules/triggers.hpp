#pragma once
// The triggers chat types to call what the app answers, each feature's in use
// now: a trigger is kept only when nothing else answers it already, and the
// built-in commands the window lists are these.
//
// Each feature adds its own from its bind_<module> function:
//   rules::answer_in_chat("watch", [] { return std::vector<rules::TriggerInUse>{...}; });
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/declare.hpp"

namespace corvane::rules {

struct TriggerInUse {
  std::string trigger;      // as chat types it, "!" included
  std::string owner;        // what answers it, as a refusal names it ("Watch Together")
  std::string description;  // what it does, for the built-in list
  std::string group;        // the built-in list's group ("Games"); empty for a custom command
  bool moderators = false;  // answered for the streamer's team only
  std::string source;       // the feature that added it ("watch", "command:<id>")
  std::vector<std::string> also;  // other words chat may type for the same
  // Another source's already, as stored before the rule (a hand-edited file): the
  // refusal a change to it would get; empty when it is this source's alone.
  std::string taken;
  bool operator==(const TriggerInUse&) const = default;
};
inline auto json_mapping(records::tag<TriggerInUse>) {
  using namespace records::declare;
  using R = TriggerInUse;
  return record<R>("TriggerInUse", key_style::snake_case, field("trigger", &R::trigger), field("owner", &R::owner),
                   field("description", &R::description), field("group", &R::group),
                   field("moderators", &R::moderators), field("source", &R::source),
                   field("also", &R::also, default_init), field("taken", &R::taken, default_init));
}

using TriggerSource = std::function<std::vector<TriggerInUse>()>;

// What one feature answers in chat; adding a source again under its name replaces it.
void answer_in_chat(std::string source, TriggerSource triggers);

// Every trigger in use, in the order the sources were added. One that two
// sources hold (stored so before the rule) is marked `taken` in each, naming
// the other, and said once (rules::say_stored_refusal).
std::vector<TriggerInUse> triggers_in_use();

// The refusal when something other than `own` (a source's name, or one trigger's
// source such as "command:<id>") answers `trigger` already; compared without case.
std::optional<std::string> trigger_taken(std::string_view trigger, std::string_view own);

// "{trigger} is already taken by {owner}", as the window words it too.
inline constexpr std::string_view trigger_taken_text = "{trigger} is already taken by {owner}";
std::string trigger_taken_error(std::string_view trigger, std::string_view owner);

}  // namespace corvane::rules
