#pragma once
// A channel-point reward bound to an OBS scene switch or a Hue scene change.
// The command arguments and settings.json hold the same fields under
// different record names (the name is part of the error texts), so each form
// is one instance of these templates.
#include <cstdint>
#include <optional>
#include <string>

#include "records/declare.hpp"
#include "records/fixed_name.hpp"

namespace corvane::records {

// Every array position is required, the optional ones too.
template <fixed_name Name>
struct scene_switch_config {
  std::string reward_id;
  std::string reward_title;
  std::optional<std::string> target_scene;
  bool auto_fulfill = false;                      // false: held for the streamer's approval
  std::optional<std::uint32_t> duration_seconds;  // none: the switch is permanent
  std::optional<std::string> return_scene;
  bool operator==(const scene_switch_config&) const = default;
};
template <fixed_name Name>
auto json_mapping(tag<scene_switch_config<Name>>) {
  using namespace declare;
  using R = scene_switch_config<Name>;
  return record<R>(Name.view(), key_style::snake_case, field("reward_id", &R::reward_id),
                   field("reward_title", &R::reward_title), field("target_scene", &R::target_scene),
                   field("auto_fulfill", &R::auto_fulfill), field("duration_seconds", &R::duration_seconds),
                   field("return_scene", &R::return_scene));
}

// Unlike the scene switch, the array form may stop after auto_fulfill.
template <fixed_name Name>
struct smart_home_config {
  std::string reward_id;
  std::string reward_title;
  std::optional<std::string> hue_scene_id;
  std::optional<std::string> hue_group_id;
  bool auto_fulfill = false;
  std::optional<std::uint32_t> duration_seconds;  // none: the change is permanent
  std::optional<std::string> return_scene_id;
  bool operator==(const smart_home_config&) const = default;
};
template <fixed_name Name>
auto json_mapping(tag<smart_home_config<Name>>) {
  using namespace declare;
  using R = smart_home_config<Name>;
  return record<R>(Name.view(), key_style::snake_case, field("reward_id", &R::reward_id),
                   field("reward_title", &R::reward_title), field("hue_scene_id", &R::hue_scene_id),
                   field("hue_group_id", &R::hue_group_id), field("auto_fulfill", &R::auto_fulfill),
                   field("duration_seconds", &R::duration_seconds, default_none),
                   field("return_scene_id", &R::return_scene_id, default_none));
}

}  // namespace corvane::records
