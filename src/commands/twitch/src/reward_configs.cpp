// The scene-switch and smart-home reward lists. A change holds the list's
// writer lock while it changes the list in memory and queues the settings
// file's new text, then waits for the write holding nothing; the list's own
// lock is held only to copy or replace it.
#include "commands/twitch/reward_configs.hpp"

#include <algorithm>
#include <mutex>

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
  return {c.reward_id, c.reward_title, c.target_scene, c.auto_fulfill, c.duration_seconds, c.return_scene};
}
template <class To, records::fixed_name From>
To convert(const records::smart_home_config<From>& c) {
  return {c.reward_id,    c.reward_title,     c.hue_scene_id,   c.hue_group_id,
          c.auto_fulfill, c.duration_seconds, c.return_scene_id};
}

template <class Config, class Stored>
struct ConfigKind {
  const char* name;  // "scene switch", "smart home"
  std::vector<Stored> (*load)();
  storage::pending_write (*save)(const std::vector<Stored>&);
  std::mutex writer;
  std::mutex mutex;
  std::vector<Config> configs;

  std::vector<Config> copy() {
    std::lock_guard lock(mutex);
    return configs;
  }
  void replace(std::vector<Config> list) {
    std::lock_guard lock(mutex);
    configs = std::move(list);
  }

  std::vector<Config> filled() {
    auto list = copy();
    if (!list.empty()) return list;
    auto stored = load();
    if (stored.empty()) return list;
    for (const auto& s : stored) list.push_back(convert<Config>(s));
    {
      std::lock_guard lock(mutex);
      // Another user filled it meanwhile: keep theirs.
      if (!configs.empty()) return configs;
      configs = list;
    }
    twitch_log()->info("Loading {} {} configs from disk", list.size(), name);
    return list;
  }

  // `change` answers false when it changed nothing (nothing is saved then).
  template <class Change>
  storage::pending_write change(Change&& change) {
    std::lock_guard write(writer);
    auto list = filled();
    if (!change(list)) return {};
    std::vector<Stored> stored;
    for (const auto& c : list) stored.push_back(convert<Stored>(c));
    auto saved = save(stored);
    // A save refused before it was queued (an unreadable settings file)
    // changes nothing; one queued is in memory at once.
    if (!saved.refused()) replace(std::move(list));
    return saved;
  }

  std::optional<Config> find(const std::string& reward_id) {
    for (auto& c : filled())
      if (c.reward_id == reward_id) return std::move(c);
    return std::nullopt;
  }

  storage::pending_write remove(const std::string& reward_id) {
    return change([&](std::vector<Config>& list) {
      return std::erase_if(list, [&](const Config& c) { return c.reward_id == reward_id; }) > 0;
    });
  }
};

using SceneKind = ConfigKind<SceneSwitchConfig, SceneSwitchConfigPersisted>;
using HomeKind = ConfigKind<SmartHomeConfig, SmartHomeConfigPersisted>;

SceneKind& scene_kind() {
  static SceneKind* k =
      new SceneKind{"scene switch", settings::load_scene_switch_configs, settings::save_scene_switch_configs};
  return *k;
}
HomeKind& home_kind() {
  static HomeKind* k = new HomeKind{"smart home", settings::load_smart_home_configs, settings::save_smart_home_configs};
  return *k;
}

template <class K, class Config>
boost::asio::awaitable<std::expected<bool, std::string>> register_config(K& kind, Config config, std::string line) {
  auto changed = kind.change([&](std::vector<Config>& list) {
    std::erase_if(list, [&](const Config& c) { return c.reward_id == config.reward_id; });
    twitch_log()->info("{}", line);
    list.push_back(config);
    return true;
  });
  auto saved = co_await changed.result();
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

storage::pending_write remove_scene_switch_config(const std::string& reward_id) {
  return scene_kind().remove(reward_id);
}
storage::pending_write remove_smart_home_config(const std::string& reward_id) {
  return home_kind().remove(reward_id);
}

void reset_reward_configs() {
  scene_kind().replace({});
  home_kind().replace({});
}

boost::asio::awaitable<std::expected<bool, std::string>> register_scene_switch_reward(SceneSwitchConfig config) {
  const std::string line = "Registering scene switch reward: " + log::outside_text(config.reward_title) + " -> " +
                           debug_form(config.target_scene);
  auto registered = register_config(scene_kind(), std::move(config), line);
  co_return co_await std::move(registered);
}

boost::asio::awaitable<std::vector<SceneSwitchConfig>> get_scene_switch_configs() { co_return scene_switch_configs(); }

boost::asio::awaitable<std::expected<bool, std::string>> register_smart_home_reward(SmartHomeConfig config) {
  const std::string line = "Registering smart home reward: " + log::outside_text(config.reward_title) + " -> scene " +
                           debug_form(config.hue_scene_id);
  auto registered = register_config(home_kind(), std::move(config), line);
  co_return co_await std::move(registered);
}

boost::asio::awaitable<std::vector<SmartHomeConfig>> get_smart_home_configs() { co_return smart_home_configs(); }

}  // namespace corvane::twitch
