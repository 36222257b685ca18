// The scene-switch and smart-home reward lists, each kept in memory with the
// settings file: a change applies to the list and queues the file's new text
// as one step, then waits for the write holding nothing.
#include "commands/twitch/reward_configs.hpp"

#include <algorithm>
#include <mutex>

#include "storage/kept.hpp"

#include "commands/settings/settings.hpp"
#include "commands/twitch/redemption_polls.hpp"
#include "twitch_log.hpp"

namespace corvane::twitch {
namespace {

using settings::SceneSwitchConfigPersisted;
using settings::SmartHomeConfigPersisted;

// The command form and the stored form hold the same fields.
template <class To, records::fixed_name From>
To convert(const records::scene_switch_config<From>& c) {
  // The values are matched by position, so this list must follow the field order of the record. A
  // field added there has to be added here as well, in the same place.
  return {c.reward_id, c.reward_title, c.target_scene, c.auto_fulfill, c.duration_seconds, c.return_scene};
}
template <class To, records::fixed_name From>
To convert(const records::smart_home_config<From>& c) {
  return {c.reward_id,    c.reward_title,     c.hue_scene_id,   c.hue_group_id,
          c.auto_fulfill, c.duration_seconds, c.return_scene_id};
}

// Serves both reward lists with one set of operations. Config is the form commands use and Stored
// the form in the settings. The first three members are given at construction in this order; kept
// builds itself from them, and its lambdas capture this, so an instance must stay where it was
// created.
template <class Config, class Stored>
struct ConfigKind {
  const char* name;  // "scene switch", "smart home"
  // Says which list inside the settings belongs to this kind, so the loader below works for
  // either.
  std::vector<Stored> settings::PersistedSettings::*member;
  storage::pending_write (*save)(const std::vector<Stored>&);
  // The list in memory and the settings file, one kept document: a change
  // whose save is told it failed is not kept (storage/kept.hpp).
  storage::kept_document<std::vector<Config>> kept{
      [] { return settings::settings_file_path(); },
      [this]() -> std::expected<std::vector<Config>, std::string> {
        auto stored = settings::load_settings();
        // The load error is passed on instead of an empty list, so a change can fail with the
        // reason and not start from nothing.
        if (!stored) return std::unexpected(std::move(stored.error()));
        std::vector<Config> list;
        for (const auto& s : (*stored).*member) list.push_back(convert<Config>(s));
        return list;
      },
      [this](const std::vector<Config>& list) {
        // The whole list is converted and saved each time, not just the entry that changed.
        std::vector<Stored> stored;
        for (const auto& c : list) stored.push_back(convert<Stored>(c));
        return save(stored);
      }};

  // Returns the caller's own copy of the list, which it may move from or keep. loaded limits the
  // log line to calls where kept reports a load, so ordinary reads stay quiet.
  std::vector<Config> filled() {
    bool loaded = false;
    auto list = kept.read(&loaded);
    // An unreadable settings file shows no rewards; a change then says why.
    if (!list) return {};
    if (loaded && !list->empty()) twitch_log()->info("Loading {} {} configs from disk", list->size(), name);
    return std::move(*list);
  }

  // `change` answers false when it changed nothing (nothing is saved then).
  template <class Change>
  storage::pending_write change(Change&& change) {
    return kept.change(std::forward<Change>(change));
  }

  // Searches a copy, so the match can be moved out, and later changes to the list do not show in
  // it. No match and an unreadable settings file both give nullopt.
  std::optional<Config> find(const std::string& reward_id) {
    for (auto& c : filled())
      if (c.reward_id == reward_id) return std::move(c);
    return std::nullopt;
  }

  storage::pending_write remove(const std::string& reward_id) {
    return change([&](std::vector<Config>& list) {
      // The count of erased entries becomes the answer, so removing an id that is not in the list
      // gives false and saves nothing.
      return std::erase_if(list, [&](const Config& c) { return c.reward_id == reward_id; }) > 0;
    });
  }
};

using SceneKind = ConfigKind<SceneSwitchConfig, SceneSwitchConfigPersisted>;
using HomeKind = ConfigKind<SmartHomeConfig, SmartHomeConfigPersisted>;

// Built in place on first use and not freed, which keeps the this captured by its lambdas valid.
// Initialisation of a function's static is thread-safe, so simultaneous first calls create one
// object.
SceneKind& scene_kind() {
  static SceneKind* k =
      new SceneKind{"scene switch", &settings::PersistedSettings::scene_switch_configs, settings::save_scene_switch_configs};
  return *k;
}
HomeKind& home_kind() {
  static HomeKind* k =
      new HomeKind{"smart home", &settings::PersistedSettings::smart_home_configs, settings::save_smart_home_configs};
  return *k;
}

// Adds a reward or replaces the one with the same id, then waits for the save. The change itself
// is made inside kind.change; only the write's result is awaited.
template <class K, class Config>
boost::asio::awaitable<std::expected<bool, std::string>> register_config(K& kind, Config config, std::string line) {
  auto changed = kind.change([&](std::vector<Config>& list) {
    // Erasing first keeps a reward_id from appearing twice. A reward registered again moves to the
    // end: a, b with a registered anew becomes b, a.
    std::erase_if(list, [&](const Config& c) { return c.reward_id == config.reward_id; });
    twitch_log()->info("{}", line);
    list.push_back(config);
    return true;
  });
  auto saved = co_await changed.result();
  // The error is both logged with the kind's name and returned, so the command's caller sees why
  // the reward was not kept.
  if (!saved) {
    twitch_log()->error("Failed to save {} configs: {}", kind.name, saved.error());
    co_return std::unexpected(saved.error());
  }
  co_return true;
}

}  // namespace

std::vector<SceneSwitchConfig> scene_switch_configs() { return scene_kind().filled(); }
std::vector<SmartHomeConfig> smart_home_configs() { return home_kind().filled(); }

std::optional<SceneSwitchConfig> find_scene_switch_config(const std::string& reward_id) {
  return scene_kind().find(reward_id);
}
std::optional<SmartHomeConfig> find_smart_home_config(const std::string& reward_id) {
  return home_kind().find(reward_id);
}

// Hands back the write without waiting for it; the caller chooses whether to await the result or
// pass on a failure handler.
storage::pending_write remove_scene_switch_config(const std::string& reward_id) {
  return scene_kind().remove(reward_id);
}
storage::pending_write remove_smart_home_config(const std::string& reward_id) {
  return home_kind().remove(reward_id);
}

void reset_reward_configs() {
  scene_kind().kept.forget();
  home_kind().kept.forget();
}

boost::asio::awaitable<std::expected<bool, std::string>> register_scene_switch_reward(SceneSwitchConfig config) {
  // The line is built first because config is moved away in the next statement.
  const std::string line = "Registering scene switch reward: " + log::outside_text(config.reward_title) + " -> " +
                           debug_form(config.target_scene);
  auto registered = register_config(scene_kind(), std::move(config), line);
  co_return co_await std::move(registered);
}

// Has no error to report: an unreadable settings file comes out as an empty list, as described at
// filled().
boost::asio::awaitable<std::vector<SceneSwitchConfig>> get_scene_switch_configs() { co_return scene_switch_configs(); }

boost::asio::awaitable<std::expected<bool, std::string>> register_smart_home_reward(SmartHomeConfig config) {
  // Built before the move of config, as for the scene switch.
  const std::string line = "Registering smart home reward: " + log::outside_text(config.reward_title) + " -> scene " +
                           debug_form(config.hue_scene_id);
  auto registered = register_config(home_kind(), std::move(config), line);
  co_return co_await std::move(registered);
}

boost::asio::awaitable<std::vector<SmartHomeConfig>> get_smart_home_configs() { co_return smart_home_configs(); }

}  // namespace corvane::twitch
