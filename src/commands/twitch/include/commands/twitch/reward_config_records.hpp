#pragma once
// How a channel-point reward is bound to an action: spoken text, an OBS scene
// switch or a Hue scene change.
#include <cstdint>
#include <optional>
#include <string>

#include "records/declare.hpp"

namespace corvane::twitch {

namespace records = corvane::records;

// An element of tts_reward_configs.json; at most one per reward.
struct TTSRewardConfig {
  std::string reward_id;
  std::string reward_title;
  bool auto_fulfill = false;
  float voice_rate = 0;
  float voice_pitch = 0;
  float volume = 0;
  bool profanity_filter = false;
  bool operator==(const TTSRewardConfig&) const = default;
};
inline auto json_mapping(records::tag<TTSRewardConfig>) {
  using namespace records::declare;
  using R = TTSRewardConfig;
  return record<R>("TTSRewardConfig", key_style::snake_case, field("reward_id", &R::reward_id),
                   field("reward_title", &R::reward_title), field("auto_fulfill", &R::auto_fulfill),
                   field("voice_rate", &R::voice_rate), field("voice_pitch", &R::voice_pitch),
                   field("volume", &R::volume), field("profanity_filter", &R::profanity_filter));
}

// The argument and reply form; settings.json stores its twin
// SceneSwitchConfigPersisted with the same keys. Every array position is
// required, the optional ones too.
struct SceneSwitchConfig {
  std::string reward_id;
  std::string reward_title;
  std::optional<std::string> target_scene;
  bool auto_fulfill = false;  // false: held for the streamer's approval
  std::optional<std::uint32_t> duration_seconds;  // none: the switch is permanent
  std::optional<std::string> return_scene;
  bool operator==(const SceneSwitchConfig&) const = default;
};
inline auto json_mapping(records::tag<SceneSwitchConfig>) {
  using namespace records::declare;
  using R = SceneSwitchConfig;
  return record<R>("SceneSwitchConfig", key_style::snake_case, field("reward_id", &R::reward_id),
                   field("reward_title", &R::reward_title), field("target_scene", &R::target_scene),
                   field("auto_fulfill", &R::auto_fulfill), field("duration_seconds", &R::duration_seconds),
                   field("return_scene", &R::return_scene));
}

// The argument and reply form; settings.json stores its twin
// SmartHomeConfigPersisted. Unlike SceneSwitchConfig, the array form may stop
// after auto_fulfill.
struct SmartHomeConfig {
  std::string reward_id;
  std::string reward_title;
  std::optional<std::string> hue_scene_id;
  std::optional<std::string> hue_group_id;
  bool auto_fulfill = false;
  std::optional<std::uint32_t> duration_seconds;  // none: the change is permanent
  std::optional<std::string> return_scene_id;
  bool operator==(const SmartHomeConfig&) const = default;
};
inline auto json_mapping(records::tag<SmartHomeConfig>) {
  using namespace records::declare;
  using R = SmartHomeConfig;
  return record<R>("SmartHomeConfig", key_style::snake_case, field("reward_id", &R::reward_id),
                   field("reward_title", &R::reward_title), field("hue_scene_id", &R::hue_scene_id),
                   field("hue_group_id", &R::hue_group_id), field("auto_fulfill", &R::auto_fulfill),
                   field("duration_seconds", &R::duration_seconds, default_none),
                   field("return_scene_id", &R::return_scene_id, default_none));
}

}  // namespace corvane::twitch
