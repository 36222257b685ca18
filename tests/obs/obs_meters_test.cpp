/*
 * Feeds hand-made meter events and request records to two stores that are reached through free
 * functions, then reads them back. The functions take no handle, so what one test leaves behind is
 * still there for the next; each test therefore clears its store before it starts. The first test
 * covers the level of each audio input, the second the bounded request log and the figures summed
 * up from it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "commands/obs/obs_meters.hpp"

using namespace corvane::obs;
using nlohmann::json;

namespace {
json meters(json inputs) { return {{"eventType", "InputVolumeMeters"}, {"eventData", {{"inputs", inputs}}}}; }
}  // namespace

TEST(ObsAudioLevels, TakesPostFaderPeakAndDropsAbsentInputs) {
  obs_clear_audio_levels();
  // The level is the largest second number over the channels: Mic gives max(0.3, 0.4) = 0.4 and
  // the 0.9 is ignored. For Odd, "x" and the channel with "y" in second place are skipped, leaving
  // 0.25. The entry without a name adds no key.
  obs_update_audio_levels(meters(json::array({
      {{"inputName", "Mic"}, {"inputLevelsMul", {{0.1, 0.3, 0.9}, {0.05, 0.4, 0.35}}}},
      {{"inputName", "Quiet"}, {"inputLevelsMul", json::array()}},
      {{"inputName", "Negative"}, {"inputLevelsMul", {{-1, -2, -3}}}},
      {{"inputLevelsMul", {{1, 1, 1}}}},
      {{"inputName", "Odd"}, {"inputLevelsMul", {"x", {0.2, "y", 1}, {0.1, 0.25}}}},
  })));
  auto levels = obs_audio_levels();
  EXPECT_DOUBLE_EQ(levels.at("Mic"), 0.4);
  EXPECT_DOUBLE_EQ(levels.at("Quiet"), 0.0);
  EXPECT_DOUBLE_EQ(levels.at("Negative"), 0.0);
  EXPECT_DOUBLE_EQ(levels.at("Odd"), 0.25);
  EXPECT_EQ(levels.size(), 4u);

  // Other event types and malformed inputs change nothing.
  obs_update_audio_levels({{"eventType", "SceneChanged"}, {"eventData", {{"inputs", json::array()}}}});
  obs_update_audio_levels({{"eventType", "InputVolumeMeters"}, {"eventData", {{"inputs", json::object()}}}});
  EXPECT_EQ(obs_audio_levels().size(), 4u);

  // Each meter event replaces the whole map, so the size drops from 4 to 1.
  obs_update_audio_levels(meters(json::array({{{"inputName", "Mic"}, {"inputLevelsMul", {{0, 0.5, 0.6}}}}})));
  levels = obs_audio_levels();
  EXPECT_EQ(levels.size(), 1u);
  EXPECT_DOUBLE_EQ(levels.at("Mic"), 0.5);
  obs_clear_audio_levels();
  EXPECT_TRUE(obs_audio_levels().empty());
}

TEST(ObsRequestLog, KeepsNewest200AndSummarises) {
  obs_clear_request_log();
  auto d = obs_diagnostics();
  EXPECT_EQ(d.total_requests, 0u);
  EXPECT_EQ(d.slow_requests, 0u);
  EXPECT_EQ(d.avg_request_ms, 0.0);
  EXPECT_TRUE(d.recent_activity.empty());

  // One entry more than the log holds, so R1 falls out; the newest 50 are then R152 to R201.
  for (std::uint64_t i = 1; i <= 201; ++i) obs_record_request("R" + std::to_string(i), i == 201 ? 201 : 200);
  d = obs_diagnostics();
  EXPECT_EQ(d.total_requests, 200u);
  EXPECT_EQ(d.slow_requests, 1u);  // 200 is not slow, 201 is
  EXPECT_DOUBLE_EQ(d.avg_request_ms, (199 * 200 + 201) / 200.0);
  ASSERT_EQ(d.recent_activity.size(), 50u);
  EXPECT_EQ(d.recent_activity.front().request_type, "R152");
  EXPECT_EQ(d.recent_activity.back().request_type, "R201");
  EXPECT_EQ(obs_recent_requests().front().request_type, "R2");

  const auto& e = d.recent_activity.back();
  EXPECT_EQ(e.elapsed_ms, 201u);
  EXPECT_EQ(e.duration_ms, 201u);
  ASSERT_EQ(e.timestamp.size(), 12u);  // HH:MM:SS.mmm
  EXPECT_EQ(e.timestamp[2], ':');
  EXPECT_EQ(e.timestamp[8], '.');

  obs_clear_request_log();
  // An entry without a duration counts as 0 ms in the average: (0 + 30) / 2 = 15.
  obs_append_log_entry({"00:00:00.000", 10, "NoDuration", std::nullopt});
  obs_append_log_entry({"00:00:00.000", 30, "X", 30});
  d = obs_diagnostics();
  EXPECT_EQ(d.total_requests, 2u);
  EXPECT_DOUBLE_EQ(d.avg_request_ms, 15.0);
}
