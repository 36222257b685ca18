/*
 * Runs the single word game: starting it, judging guesses, revealing letters, and reading or
 * saving its settings. The game and the settings sit in wordle_store behind separate locks, and
 * each operation does its checks and changes inside one hold of the state lock, so concurrent
 * guesses are judged one after another. A game goes from NotStarted to InProgress, then to Won or
 * Lost through a guess, or back to NotStarted through end_wordle_game. Refusals come back as error
 * texts and leave the game unchanged.
 */
#include "commands/wordle/game.hpp"

#include <algorithm>
#include <mutex>

#include "log/log.hpp"
#include "commands/wordle/words.hpp"
#include "rules/rules.hpp"
#include "text/unicode.hpp"

namespace corvane::wordle {
namespace {

const std::shared_ptr<spdlog::logger>& wordle_log() {
  static const auto& logger = *new std::shared_ptr<spdlog::logger>(log::module("wordle"));  // never destroyed: tasks outlive static destructors
  return logger;
}

// One engine serves both target and letter draws. The mutex is needed because drawing changes the
// engine's state, and games and rewards may run on different threads.
struct Draws {
  std::mutex mutex;
  std::mt19937_64 engine{std::random_device{}()};
};
Draws& draws() {
  static Draws& d = *new Draws();  // never destroyed: tasks outlive static destructors
  return d;
}

// Uniform over 0 .. count - 1; count > 0.
std::size_t draw_index(std::size_t count) {
  auto& d = draws();
  std::lock_guard lock(d.mutex);
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(d.engine);
}

WordleState initial_state() {
  WordleState s;
  // This limit holds only until the first start, which copies the one from the settings.
  s.max_guesses = 6;
  s.status = status::NotStarted{};
  return s;
}

bool in_progress(const WordleState& s) { return std::holds_alternative<status::InProgress>(s.status); }

using Refusal = std::unexpected<std::string>;

// UTF-8 code points, each as its own text.
std::vector<std::string_view> characters(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: C3 starts a two-byte character. A stray continuation byte,
    // 80 to BF, counts as one character, so the loop still advances.
    std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off at the end of the text yields only the bytes that are left.
    n = std::min(n, s.size() - i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

WordleGameStore& wordle_store() {
  // Never destroyed: the next game's task outlives static destructors.
  static WordleGameStore& store = *new WordleGameStore{state::Locked<WordleState>(initial_state()),
                                                       state::Locked<WordleSettings>(default_wordle_settings())};
  return store;
}

void set_wordle_random_engine(std::mt19937_64 engine) {
  auto& d = draws();
  std::lock_guard lock(d.mutex);
  d.engine = engine;
}

// Works on a copy, so the stored target stays intact for scoring. Won and lost games keep the
// word, which lets viewers see the answer.
WordleState guarded_view(const WordleState& state) {
  WordleState view = state;
  if (std::holds_alternative<status::NotStarted>(view.status) || in_progress(view)) view.target_word.clear();
  return view;
}

// Two passes share the taken flags, so one target letter earns at most one mark. For guess GEESE
// and target THESE, the first pass matches the last three letters. The second finds both target
// E's taken and leaves the guess's first E Absent.
std::vector<LetterState> score_wordle_guess(std::string_view guess, std::string_view target) {
  const std::string g_text = text::to_upper(guess), t_text = text::to_upper(target);
  const auto g = characters(g_text), t = characters(t_text);
  std::vector<LetterState> marks(g.size(), LetterState::Absent);
  std::vector<bool> taken(t.size(), false);
  for (std::size_t i = 0; i < g.size(); ++i)
    if (i < t.size() && g[i] == t[i]) {
      marks[i] = LetterState::Correct;
      taken[i] = true;
    }
  for (std::size_t i = 0; i < g.size(); ++i) {
    if (marks[i] == LetterState::Correct) continue;
    for (std::size_t j = 0; j < t.size(); ++j)
      if (!taken[j] && t[j] == g[i]) {
        marks[i] = LetterState::Present;
        taken[j] = true;
        break;
      }
  }
  return marks;
}

std::expected<WordleState, std::string> start_wordle_game() {
  auto& store = wordle_store();
  // Settings are locked outside the state, which is the lock order the header demands. A game
  // already in progress is replaced without a refusal.
  auto started = store.settings.with([&](WordleSettings& settings) {
    return store.state.with([&](WordleState& s) {
      const auto& list = WORD_LIST();
      s.target_word = list.empty() ? "CRANE" : text::to_upper(list[draw_index(list.size())]);
      s.guesses.clear();
      // The limit is copied at the start, so settings saved during a game apply from the next one.
      s.max_guesses = settings.max_guesses;
      s.status = status::InProgress{};
      ++s.game_number;
      s.revealed_positions.clear();
      wordle_log()->info("Started Wordle game #{} with word: {}", s.game_number, s.target_word);
      return guarded_view(s);
    });
  });
  if (!started) return std::unexpected(started.error());
  return std::move(*started);
}

std::expected<WordleState, std::string> submit_wordle_guess(std::string_view word, std::string_view user_name) {
  auto done = wordle_store().state.with([&](WordleState& s) -> std::expected<WordleState, std::string> {
    // Every refusal returns before the guess is stored, so a rejected word does not use up one of
    // the guesses.
    if (!in_progress(s)) return Refusal("No game in progress");
    const std::string upper = text::to_upper(word);
    // This counts bytes. Together with the A to Z check that follows, it guarantees five one-byte
    // letters.
    if (upper.size() != 5) return Refusal("Word must be 5 letters");
    if (!std::all_of(upper.begin(), upper.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
      return Refusal("Word must contain only letters");
    // Runs before the dictionary lookup, so an offensive text gets this answer whether or not it
    // is in the word list.
    if (check_profanity(upper)) return Refusal("Keep it clean! 🧼");
    // The set holds lower-case words, while guesses and targets are kept in upper case.
    if (!VALID_WORDS().contains(text::to_lower(upper))) return Refusal("Not a valid word");
    auto feedback = score_wordle_guess(upper, s.target_word);
    // Has to be worked out before the next statement moves the feedback away.
    const bool won = std::all_of(feedback.begin(), feedback.end(), [](LetterState l) { return l == LetterState::Correct; });
    s.guesses.push_back({upper, std::move(feedback), std::string(user_name)});
    // The win is tested before the limit, so a correct sixth guess out of six wins the game.
    if (won) {
      s.status = status::Won{std::string(user_name)};
      wordle_log()->info("Wordle game #{} won by {}!", s.game_number, log::outside(user_name));
    } else if (s.guesses.size() >= s.max_guesses) {
      s.status = status::Lost{};
      wordle_log()->info("Wordle game #{} lost. Word was: {}", s.game_number, s.target_word);
    }
    // Taken after the status change, so the reply to the deciding guess already carries the target
    // word.
    return guarded_view(s);
  });
  // The outer value reports whether the state could be reached at all. A refusal from the lambda
  // travels inside it and is returned by the last line.
  if (!done) return std::unexpected(done.error());
  return std::move(*done);
}

std::expected<WordleState, std::string> reveal_wordle_letter(std::string_view user_name) {
  auto& store = wordle_store();
  // The settings lock is released again before the state lock is taken, so the two are not held
  // together here.
  auto enabled = store.settings.with([](WordleSettings& s) { return s.reveal_letter_enabled; });
  if (!enabled) return std::unexpected(enabled.error());
  if (!*enabled) return std::unexpected(std::string("Reveal letter is not enabled"));
  auto done = store.state.with([&](WordleState& s) -> std::expected<WordleState, std::string> {
    if (!in_progress(s)) return Refusal("Game is not in progress");
    // Collects the positions neither revealed nor matched by a guess. With target CRANE, position
    // 0 revealed and CRIMP guessed, positions 2, 3 and 4 remain and one of them is drawn.
    std::vector<std::uint64_t> candidates;
    for (std::uint64_t p = 0; p < s.target_word.size(); ++p) {
      const auto& shown = s.revealed_positions;
      if (std::find(shown.begin(), shown.end(), p) != shown.end()) continue;
      const bool guessed = std::any_of(s.guesses.begin(), s.guesses.end(), [&](const WordleGuess& g) {
        return p < g.feedback.size() && g.feedback[p] == LetterState::Correct;
      });
      if (!guessed) candidates.push_back(p);
    }
    // Must come before the draw, because draw_index needs a count above zero.
    if (candidates.empty()) return Refusal("All letters have already been revealed or correctly guessed");
    const auto p = candidates[draw_index(candidates.size())];
    s.revealed_positions.push_back(p);
    wordle_log()->info("[Wordle] {} redeemed reveal letter - revealed position {} ('{}')", log::outside(user_name),
                       p + 1, p < s.target_word.size() ? s.target_word.substr(p, 1) : std::string("?"));
    return s;
  });
  if (!done) return std::unexpected(done.error());
  return std::move(*done);
}

std::expected<WordleState, std::string> end_wordle_game() {
  return wordle_store().state.with([](WordleState& s) {
    // Only the status changes. The word, guesses and revealed positions stay stored until the next
    // start replaces them.
    s.status = status::NotStarted{};
    wordle_log()->info("Wordle game ended");
    return s;
  });
}

std::expected<WordleState, std::string> get_wordle_state() {
  return wordle_store().state.with([](WordleState& s) { return guarded_view(s); });
}

std::expected<WordleSettings, std::string> get_wordle_settings() { return wordle_store().settings.copy(); }

std::expected<void, std::string> save_wordle_settings(WordleSettings settings) {
  const auto stored = get_wordle_settings();
  // The stored values go to the reader beside the new ones. The pointer is null when the settings
  // could not be read.
  const WordleSettings* was = stored ? &*stored : nullptr;
  rules::Reader r;
  r.trigger(settings.trigger_command, rules::word_trigger, "word", was ? &was->trigger_command : nullptr)
      .number(settings.max_guesses, rules::word_guesses, was ? &was->max_guesses : nullptr)
      .number(settings.winner_points, rules::winner_points, was ? &was->winner_points : nullptr)
      .number(settings.cooldown_seconds, rules::cooldown_seconds, was ? &was->cooldown_seconds : nullptr)
      .text(settings.green_color, rules::colour, was ? &was->green_color : nullptr)
      .text(settings.yellow_color, rules::colour, was ? &was->yellow_color : nullptr)
      .text(settings.gray_color, rules::colour, was ? &was->gray_color : nullptr);
  // Leaving here keeps the stored settings as they were, since replace runs only after the checks.
  if (r.refusal()) return std::unexpected(*r.refusal());
  auto saved = wordle_store().settings.replace(settings);
  if (saved) wordle_log()->info("Wordle settings saved");
  return saved;
}

}  // namespace corvane::wordle
