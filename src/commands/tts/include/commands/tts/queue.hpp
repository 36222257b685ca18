#pragma once
// The text-to-speech queue: redemptions wait here, oldest first, until they
// are spoken by tts_process_next or by the background processor.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/tts/records.hpp"

namespace corvane::tts {

// Appends a redemption and counts it; "TTS queue is full" / "TTS is disabled".
// Starts nothing: EventSub handling calls start_tts_queue_processor after it.
std::expected<TTSStats, std::string> tts_enqueue_redemption(TTSRedemption redemption);
// Takes the oldest item and speaks it, blocking until the speech has ended;
// null when the queue is empty.
std::expected<std::optional<TTSRedemption>, std::string> tts_process_next();
// Starts the thread that speaks the queue empty, unless one is running.
void start_tts_queue_processor();

std::expected<std::vector<TTSRedemption>, std::string> tts_get_queue();
std::expected<bool, std::string> tts_remove_from_queue(std::string id);
std::expected<void, std::string> tts_clear_queue();

// The queue, settings and counters for the overlay's "/tts/state"; never fails.
TtsOverlayState tts_overlay_state();

}  // namespace corvane::tts
