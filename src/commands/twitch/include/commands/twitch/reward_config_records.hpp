#pragma once
// How a channel-point reward is bound to an action: spoken text, an OBS scene
// switch or a Hue scene change.
#include <cstdint>
#include <optional>
#include <string>

#include "records/declare.hpp"
#include "records/reward_configs.hpp"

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

// The argument and reply forms; settings.json stores their twins
// SceneSwitchConfigPersisted and SmartHomeConfigPersisted.
using SceneSwitchConfig = records::scene_switch_config<"SceneSwitchConfig">;
using SmartHomeConfig = records::smart_home_config<"SmartHomeConfig">;

}  // namespace corvane::twitch
