/*
 * Keeps a process-wide list of named functions that report chat triggers, and finds words claimed
 * by two sources. Callers register through answer_in_chat; triggers_in_use asks each function
 * afresh, so answers follow current settings, and marks clashes in the result. trigger_taken runs
 * that same collection to test one new word, so a source must be registered before its words can
 * block another.
 */
#include "rules/triggers.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "rules/rules.hpp"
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

std::vector<std::string> lowered_words(const TriggerInUse& t) {
  std::vector<std::string> words{text::to_lower(t.trigger)};
  for (const auto& w : t.also) words.push_back(text::to_lower(w));
  return words;
}

// Only a file written by hand or by an older version holds one twice: the
// commands refuse a taken trigger.
void mark_taken(std::vector<TriggerInUse>& in_use) {
  std::vector<std::vector<std::string>> words;
  // Lowercased once per entry, index for index with in_use, so "!Song" and "!song" clash without
  // converting again for each pair.
  for (const auto& t : in_use) words.push_back(lowered_words(t));
  for (std::size_t i = 0; i < in_use.size(); ++i)
    for (std::size_t j = 0; j < in_use.size(); ++j) {
      // Entries of one source never clash with each other, and the first clash found for an entry
      // is the one kept.
      if (i == j || in_use[i].source == in_use[j].source || !in_use[i].taken.empty()) continue;
      const auto& mine = words[i];
      for (const auto& w : words[j])
        if (std::find(mine.begin(), mine.end(), w) != mine.end()) {
          in_use[i].taken = trigger_taken_error(in_use[i].trigger, in_use[j].owner);
          // Each side is marked; the pair is said once, by the later one.
          if (j < i)
            say_stored_refusal(fmt::format("the trigger of {} ({})", in_use[i].owner, in_use[i].source),
                             in_use[i].taken);
          break;
        }
    }
}

}  // namespace

void answer_in_chat(std::string source, TriggerSource triggers) {
  auto& s = sources();
  std::lock_guard lock(s.mutex);
  for (auto& [name, fn] : s.list)
    if (name == source) {
      // Replaced in place, so registering a name again keeps its position; that order decides
      // which clash is found first.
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
      // Must be filled before mark_taken, which compares sources.
      if (t.source.empty()) t.source = name;
      out.push_back(std::move(t));
    }
  mark_taken(out);
  return out;
}

std::string trigger_taken_error(std::string_view trigger, std::string_view owner) {
  // The text is checked only at run time: a placeholder other than {trigger} or {owner} makes fmt
  // throw.
  return fmt::format(fmt::runtime(trigger_taken_text), fmt::arg("trigger", trigger), fmt::arg("owner", owner));
}

std::optional<std::string> trigger_taken(std::string_view trigger, std::string_view own) {
  const auto wanted = text::to_lower(trigger);
  for (const auto& t : triggers_in_use()) {
    // Lets a source save its own current word again.
    if (t.source == own) continue;
    if (text::to_lower(t.trigger) == wanted) return trigger_taken_error(trigger, t.owner);
    for (const auto& word : t.also)
      if (text::to_lower(word) == wanted) return trigger_taken_error(trigger, t.owner);
  }
  return std::nullopt;
}

}  // namespace corvane::rules
