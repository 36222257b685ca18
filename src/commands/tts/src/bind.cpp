// The text-to-speech commands, and the overlay's "/tts/state" source.
#include "commands/overlay_server/sources.hpp"
#include "commands/tts/queue.hpp"
#include "commands/tts/settings.hpp"
#include "commands/tts/speak.hpp"
#include "dispatch/bindings.hpp"

namespace corvane::commands {

// Ties the command names to the text-to-speech functions, each arg naming the parameter its
// command takes. Commands that finish quickly are bound with sync, while the two that block for a
// whole utterance run on the speech threads instead. It also hands the overlay server a function
// that builds the text-to-speech state.
void bind_tts(dispatch::Bindings& b) {
  using dispatch::arg;
  namespace t = tts;
  b.sync("tts_get_settings", t::tts_get_settings);
  b.sync("tts_save_settings", t::tts_save_settings, arg<t::TTSSettings>("settings"));
  b.sync("tts_get_stats", t::tts_get_stats);
  b.sync("tts_reset_stats", t::tts_reset_stats);
  b.sync("tts_get_history", t::tts_get_history);
  b.sync("tts_enqueue_redemption", t::tts_enqueue_redemption, arg<t::TTSRedemption>("redemption"));
  b.sync("tts_get_queue", t::tts_get_queue);
  b.sync("tts_remove_from_queue", t::tts_remove_from_queue, arg<std::string>("id"));
  b.sync("tts_clear_queue", t::tts_clear_queue);
  // These two last a whole utterance: off the commands' thread, on the
  // speech threads.
  auto& speech = t::speech_threads();
  b.sync_on(speech, "tts_process_next", t::tts_process_next);
  b.sync_on(speech, "tts_speak", t::tts_speak, arg<std::string>("text"));

  // The source has to answer an expected, while tts_overlay_state returns a plain state, so the
  // lambda wraps it and never yields an error.
  overlay_server::sources().tts.install(
      []() -> std::expected<t::TtsOverlayState, std::string> { return t::tts_overlay_state(); });
}

}  // namespace corvane::commands
