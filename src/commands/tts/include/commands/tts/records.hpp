#pragma once
// The text-to-speech records: settings (tts_settings.json), queued requests,
// counters (tts_stats.json), history (tts_history.json) and the overlay state.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/codec.hpp"
#include "records/items.hpp"

namespace corvane::tts {

namespace records = corvane::records;

struct TTSSettings {
  bool enabled = false;
  float voice_rate = 0;
  float voice_pitch = 0;
  float volume = 0;
  bool queue_enabled = false;
  std::uint64_t max_queue_length = 0;
  bool profanity_filter = false;
  bool chaos_mode = false;  // a text may start while another is still spoken
  bool operator==(const TTSSettings&) const = default;
};
inline auto json_mapping(records::tag<TTSSettings>) {
  using namespace records::declare;
  using R = TTSSettings;
  return record<R>("TTSSettings", key_style::snake_case, field("enabled", &R::enabled),
                   field("voice_rate", &R::voice_rate), field("voice_pitch", &R::voice_pitch),
                   field("volume", &R::volume), field("queue_enabled", &R::queue_enabled),
                   field("max_queue_length", &R::max_queue_length), field("profanity_filter", &R::profanity_filter),
                   field("chaos_mode", &R::chaos_mode, default_to(false)));
}

// In effect until tts_settings.json has been read, and when it does not read.
inline TTSSettings default_tts_settings() {
  return {.enabled = true,
          .voice_rate = 0.5f,
          .voice_pitch = 1.0f,
          .volume = 1.0f,
          .queue_enabled = true,
          .max_queue_length = 10,
          .profanity_filter = true,
          .chaos_mode = false};
}

// One request waiting to be spoken; never stored.
struct TTSRedemption {
  std::string id;
  std::string user_name;
  std::string text;
  std::string reward_id;
  std::string reward_title;
  std::uint32_t cost = 0;
  std::uint64_t queued_at = 0;  // Unix seconds
  bool operator==(const TTSRedemption&) const = default;
};
inline auto json_mapping(records::tag<TTSRedemption>) {
  using namespace records::declare;
  using R = TTSRedemption;
  return record<R>("TTSRedemption", key_style::snake_case, field("id", &R::id), field("user_name", &R::user_name),
                   field("text", &R::text), field("reward_id", &R::reward_id),
                   field("reward_title", &R::reward_title), field("cost", &R::cost),
                   field("queued_at", &R::queued_at));
}

// All zero without a file and after a reset.
struct TTSStats {
  std::uint32_t total_redemptions = 0;
  std::uint32_t pending_count = 0;
  std::uint32_t completed_count = 0;
  std::uint32_t total_points_spent = 0;
  bool operator==(const TTSStats&) const = default;
};
inline auto json_mapping(records::tag<TTSStats>) {
  using namespace records::declare;
  using R = TTSStats;
  return record<R>("TTSStats", key_style::snake_case, field("total_redemptions", &R::total_redemptions),
                   field("pending_count", &R::pending_count), field("completed_count", &R::completed_count),
                   field("total_points_spent", &R::total_points_spent));
}

// A spoken request; the redemption's fields without reward_id.
struct TTSHistoryEntry {
  std::string id;
  std::string user_name;
  std::string text;
  std::string reward_title;
  std::uint32_t cost = 0;
  std::uint64_t completed_at = 0;  // Unix seconds
  bool operator==(const TTSHistoryEntry&) const = default;
};
inline auto json_mapping(records::tag<TTSHistoryEntry>) {
  using namespace records::declare;
  using R = TTSHistoryEntry;
  return record<R>("TTSHistoryEntry", key_style::snake_case, field("id", &R::id), field("user_name", &R::user_name),
                   field("text", &R::text), field("reward_title", &R::reward_title), field("cost", &R::cost),
                   field("completed_at", &R::completed_at));
}

// The history is read entry by entry: the next save rewrites the whole file,
// so failing on one damaged entry would throw away every good one. Fails only
// when the text is not a JSON array; the skipped entries' errors are for the
// caller to log.
std::expected<records::item_list<TTSHistoryEntry>, std::string> read_tts_history(std::string_view text);

// What the overlay server answers for the text-to-speech page.
struct TtsOverlayState {
  std::vector<TTSRedemption> queue;  // oldest first
  TTSSettings settings;
  TTSStats stats;
  bool operator==(const TtsOverlayState&) const = default;
};
inline auto json_mapping(records::tag<TtsOverlayState>) {
  using namespace records::declare;
  using R = TtsOverlayState;
  return record<R>("TtsOverlayState", key_style::snake_case, field("queue", &R::queue),
                   field("settings", &R::settings), field("stats", &R::stats));
}

// The overlay's answer text: compact, or "{}" when the state cannot be written
// (a setting that is not a finite number).
std::string overlay_state_text(const TtsOverlayState& state);

}  // namespace corvane::tts
