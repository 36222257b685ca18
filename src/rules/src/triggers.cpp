#include "rules/triggers.hpp"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "text/unicode.hpp"

namespace corvane::rules {
namespace {

struct Sources {
  std::mutex mutex;
  std::vector<std::pair<std::string, TriggerSource>> list;
};

Sources& sources() {
  static Sources& s = *new Sources;  // never destroyed: a late command may still ask
  return s;
}

}  // namespace

void answer_in_chat(std::string source, TriggerSource triggers) {
  auto& s = sources();
  std::lock_guard lock(s.mutex);
  for (auto& [name, fn] : s.list)
    if (name == source) {
      fn = std::move(triggers);
      return;
    }
  s.list.emplace_back(std::move(source), std::move(triggers));
}

std::vector<TriggerInUse> triggers_in_use() {
  std::vector<std::pair<std::string, TriggerSource>> list;
  {
    auto& s = sources();
    std::lock_guard lock(s.mutex);
    list = s.list;
  }
  // Each source reads its own settings: outside the lock.
  std::vector<TriggerInUse> out;
  for (const auto& [name, fn] : list)
    for (auto& t : fn()) {
      if (t.source.empty()) t.source = name;
      out.push_back(std::move(t));
    }
  return out;
}

std::string trigger_taken_error(std::string_view trigger, std::string_view owner) {
  return fmt::format(fmt::runtime(trigger_taken_text), fmt::arg("trigger", trigger), fmt::arg("owner", owner));
}

std::optional<std::string> trigger_taken(std::string_view trigger, std::string_view own) {
  const auto wanted = text::to_lower(trigger);
  for (const auto& t : triggers_in_use()) {
    if (t.source == own) continue;
    if (text::to_lower(t.trigger) == wanted) return trigger_taken_error(trigger, t.owner);
    for (const auto& word : t.also)
      if (text::to_lower(word) == wanted) return trigger_taken_error(trigger, t.owner);
  }
  return std::nullopt;
}

}  // namespace corvane::rules
