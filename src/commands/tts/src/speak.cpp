#include "commands/tts/speak.hpp"

#include <array>
#include <mutex>
#include <string_view>

#include "fw/platform/child_process.hpp"
#include "text/strings.hpp"
#include "text/unicode.hpp"
#include "tts_state.hpp"

namespace corvane::tts {
namespace {

// Masked in list order; longer words first, so a word that holds a shorter
// listed one is masked whole.
constexpr std::array<std::string_view, 29> kProfanityWords = {
    "faggot", "retard",                                                                     // 6
    "bitch",  "whore",  "pussy", "dildo",                                                   // 5
    "fuck",   "shit",   "cunt",  "piss", "dick", "cock", "twat", "slut", "tits", "wank", "jizz",  //
    "dyke",   "knob",   "porn",  "kike", "boob", "turd", "smut", "poon", "muff", "damn", "arse",  // 4
    "fag",                                                                                   // 3
};

void mask_all(std::string& text, std::string_view word) {
  text = text::replace_all(std::move(text), word, std::string(word.size(), '*'));
}

std::string ascii_upper(std::string_view word) {
  std::string out(word);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

struct Output {
  std::mutex mutex;
  std::shared_ptr<fw::platform::SpeechOutput> output;
};
Output& output_slot() {
  static auto* o = new Output();
  return *o;
}

// What reaches the synthesizer is read as plain text. espeak-ng obeys
// commands after U+0001 and reads "[[...]]" as phonemes even outside markup
// mode, and it skips soft hyphens and some joiners, so those go first and
// then every "[[" is parted ("[ [").
std::string speakable(std::string_view said) {
  std::string text = text::without_format_characters(text::without_control_characters(said));
  for (std::size_t at = text.find("[["); at != std::string::npos; at = text.find("[[", at + 2)) text.insert(at + 1, " ");
  return text;
}

}  // namespace

std::string filter_profanity(std::string text) {
  // ASCII bytes never occur inside a multi-byte UTF-8 sequence, so masking
  // bytes leaves the text around a word intact.
  for (std::string_view word : kProfanityWords) {
    mask_all(text, word);
    mask_all(text, ascii_upper(word));
  }
  return text;
}

void set_speech_output(std::shared_ptr<fw::platform::SpeechOutput> output) {
  std::lock_guard lock(output_slot().mutex);
  output_slot().output = std::move(output);
}

boost::asio::thread_pool& speech_threads() {
  static auto* pool = new boost::asio::thread_pool(4);  // never destroyed: a text may outlive static destructors
  return *pool;
}

namespace detail {
std::shared_ptr<fw::platform::SpeechOutput> speech_output() {
  std::lock_guard lock(output_slot().mutex);
  if (!output_slot().output) output_slot().output = fw::platform::make_espeak_output(fw::platform::make_posix_launcher());
  return output_slot().output;
}
}  // namespace detail

std::expected<void, std::string> tts_speak(std::string text) {
  using detail::values;
  // Every text spoken (redemptions, chat, voice tests) passes here.
  text = speakable(text);
  const TTSSettings s = detail::current_settings();
  if (!s.enabled) return {};
  // Testing and setting the speaking flag is one step: two calls racing
  // without chaos mode never both speak.
  auto claimed = values().speaking.with([&](bool& speaking) {
    if (speaking && !s.chaos_mode) return false;
    speaking = true;
    return true;
  });
  if (!claimed) return std::unexpected(std::move(claimed.error()));
  if (!*claimed) {
    detail::log()->info("TTS: Already speaking, skipping (use chaos mode for overlap)");
    return {};
  }
  if (s.profanity_filter) text = filter_profanity(std::move(text));

  detail::log()->info("TTS Speaking: {}", log::outside(text));
  auto spoken = detail::speech_output()->speak(text);
  auto cleared = values().speaking.replace(false);
  if (!cleared) return cleared;
  if (!spoken) return std::unexpected("Failed to speak: " + spoken.error());
  return {};
}

}  // namespace corvane::tts
