/*
 * Reads stored history text into entries and writes the overlay state as compact text, with an
 * empty object when encoding fails.
 */
#include "commands/tts/records.hpp"

namespace corvane::tts {

std::expected<records::item_list<TTSHistoryEntry>, std::string> read_tts_history(std::string_view text) {
  return records::read_items<TTSHistoryEntry>(text);
}

std::string overlay_state_text(const TtsOverlayState& state) {
  try {
    return records::write_compact(state);
  } catch (const records::encode_error&) {
    return "{}";
  }
}

}  // namespace corvane::tts
