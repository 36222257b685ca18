/*
 * Turns viewers' chat lines into word-game guesses and chess moves, and queues the bot's replies.
 * The chat listener reaches the two steps through the hooks set by install_game_steps, which must
 * run first; each step matches its trigger, checks the argument, submits it to the game and
 * reports whether the listener should go on. A finished word game records the result, announces
 * the standings and spawns a task that starts the next game after a pause. The timings and guess
 * cooldowns are shared under one mutex, which is released before a game is called or a reply is
 * queued.
 */
#include "commands/twitch_chat/game_steps.hpp"

#include <mutex>
#include <unordered_map>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "chat_state.hpp"
#include "commands/chess/game.hpp"
#include "commands/chess/notation.hpp"
#include "commands/wordle/game.hpp"
#include "fw/runtime.hpp"
#include "state/cooldowns.hpp"
#include "text/unicode.hpp"

namespace corvane::twitch_chat {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// In seconds. After a guess at 100, one at 103 is refused with 2 seconds left, and one at 105 is
// taken.
constexpr std::uint64_t kGuessCooldown = 5;

struct Steps {
  std::mutex mutex;
  GameStepTimings timings;
  std::unordered_map<std::string, std::uint64_t> guess_cooldowns;  // username → last guess
  std::size_t sweep_at = state::kCooldownSweepFloor;
};
Steps& steps() {
  static Steps& s = *new Steps();  // never destroyed: tasks outlive static destructors
  return s;
}

// Locks the steps mutex itself, so a caller must not hold it. The clock is copied out and called
// after the lock is released, so a replaced clock may take its time or change the timings.
std::uint64_t now_seconds() {
  std::function<std::uint64_t()> clock;
  {
    std::lock_guard lock(steps().mutex);
    clock = steps().timings.now_seconds;
  }
  if (clock) return clock();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 would give a negative count, which would become a huge unsigned
  // number; it is reported as 0.
  return since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

asio::awaitable<void> pause(std::chrono::milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

// The text after the trigger, cut on a character boundary, trimmed.
std::string argument_after(const std::string& message, const std::string& lowered_trigger) {
  // The cut is measured in the original message, because lower-casing can change a character's
  // byte length. "!Guess  CRANE " with the trigger "!guess" gives "CRANE", its case kept. Without
  // a match the cut falls at the end and the argument is empty.
  const auto cut = text::lowered_prefix_length(message, lowered_trigger).value_or(message.size());
  return std::string(text::trim(std::string_view(message).substr(cut)));
}

// A viewer's text quoted back in the bot's name: short enough to carry no
// message of its own, and without the invisible characters that would turn or
// hide the rest of the bot's line.
std::string echoed(std::string_view said) {
  // Counted in code points, so no character is split. A text of 21 comes back as its first 20 and
  // "…", and one of 20 comes back whole.
  constexpr std::size_t kEchoed = 20;
  const std::string text = text::without_format_characters(said);
  const auto kept = text::first_code_points(text, kEchoed);
  return kept.size() == text.size() ? text : std::string(kept) + "…";
}

// A chat reply is one IRC line: the refusal's lines joined by spaces.
std::string one_line(std::string text) {
  for (auto& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// `count` picks the number to show, so the same code serves wins and losses. Two rows read "1. ann
// (3) | 2. bob (2)"; rows after the fifth are left out to keep the line short.
template <class Entry>
std::string board_text(const std::vector<Entry>& rows, std::uint32_t Entry::*count) {
  std::string joined;
  for (std::size_t i = 0; i < rows.size() && i < 5; ++i) {
    if (i) joined += " | ";
    joined += fmt::format("{}. {} ({})", rows[i].rank, rows[i].user_name, rows[i].*count);
  }
  return joined;
}

// Spawned as its own task, so the pause does not hold up the listener. The wait is copied first
// because the mutex must not be held across a co_await. If the game cannot be started, nothing is
// announced.
asio::awaitable<void> start_next_game() {
  std::chrono::milliseconds wait;
  {
    std::lock_guard lock(steps().mutex);
    wait = steps().timings.new_game_pause;
  }
  auto paused = pause(wait);
  co_await std::move(paused);
  auto game = wordle::start_wordle_game();
  if (!game) co_return;
  // The answer hides the word; the line gives the real word's length.
  auto length = wordle::wordle_store().state.with([](wordle::WordleState& s) { return s.target_word.size(); });
  print("🎮 New game started! Word has {} letters", length ? *length : game->target_word.size());
  // The app's own announcement, not a reply: it must not wait behind the replies.
  queue_chat_line("🎮 New Ruru Vudo started! Type !guess WORD to play!", ChatCause::app);
}

std::string chess_trigger() {
  auto settings = chess::get_chess_settings();
  return settings ? settings->trigger_command : std::string("!move");
}

// Words the state after an accepted move. A status without a branch here gives an empty text,
// which chess_step takes as nothing to say.
std::string chess_reply(const IrcChatMessage& m, const chess::ChessState& s) {
  namespace st = chess::status;
  const std::string last = s.move_history.empty() ? std::string() : chess::chess_move_to_uci(s.move_history.back());
  if (std::holds_alternative<st::InProgress>(s.status))
    return fmt::format("♟️ {} played {}. {}'s turn!", m.username, last, chess::log_name(s.current_turn));
  if (const auto* c = std::get_if<st::Check>(&s.status))
    return fmt::format("♟️ {} played {}. CHECK! {}'s turn.", m.username, last, chess::log_name(c->color));
  if (const auto* mate = std::get_if<st::Checkmate>(&s.status))
    return fmt::format("♟️ CHECKMATE! {} ({}) wins! 🏆 Great game everyone!", chess::log_name(mate->winner),
                       mate->winning_user);
  if (std::holds_alternative<st::Stalemate>(s.status)) return "♟️ STALEMATE! The game is a draw! 🤝";
  if (std::holds_alternative<st::Draw>(s.status)) return "♟️ DRAW! The game ended in a draw! 🤝";
  return {};
}

}  // namespace

void set_game_step_timings(GameStepTimings timings) {
  std::lock_guard lock(steps().mutex);
  steps().timings = std::move(timings);
}

void announce_leaderboard() {
  auto rows = wordle::get_leaderboard();
  // A board that cannot be read or has no rows is passed over without a reply.
  if (!rows || rows->empty()) return;
  say("🏆 Leaderboard: " + board_text(*rows, &wordle::LeaderboardEntry::wins));
}

void announce_loser_board() {
  auto rows = wordle::get_loser_board();
  if (!rows || rows->empty()) return;
  say("💩 Biggest Losers: " + board_text(*rows, &wordle::LoserBoardEntry::losses));
}

// False means the viewer is still on cooldown and nothing was submitted. An invalid guess returns
// true, as it was submitted and answered. The time is read before locking because now_seconds
// takes the same mutex.
bool handle_wordle_guess(const std::string& guess, const std::string& username) {
  const std::uint64_t now = now_seconds();
  {
    auto& s = steps();
    std::unique_lock lock(s.mutex);
    if (auto it = s.guess_cooldowns.find(username); it != s.guess_cooldowns.end()) {
      // If the clock has gone back, the elapsed time counts as 0 instead of wrapping round, and
      // the full cooldown applies.
      const std::uint64_t elapsed = now > it->second ? now - it->second : 0;
      if (elapsed < kGuessCooldown) {
        lock.unlock();
        print("⏳ {} is on cooldown ({} secs)", username, kGuessCooldown - elapsed);
        return false;
      }
    }
    // Stored before the guess is submitted, so an invalid word uses up the cooldown too.
    s.guess_cooldowns[username] = now;
    // An entry counts as expired exactly when the check above would let its viewer guess again.
    // The `now > last` part keeps the unsigned subtraction from wrapping, and it spares the entry
    // just written.
    state::forget_expired_cooldowns(s.guess_cooldowns, s.sweep_at,
                                    [&](std::uint64_t last) { return now > last && now - last >= kGuessCooldown; });
  }
  print("🎯 Wordle guess from {}: {}", username, guess);
  auto state = wordle::submit_wordle_guess(guess, username);
  if (!state) {
    print("❌ Invalid guess '{}': {}", guess, state.error());
    say(fmt::format("@{} Invalid guess: {}", username, state.error()));
    return true;
  }
  print("✅ Guess '{}' submitted successfully. Status: {}", guess, wordle::log_name(state->status));
  if (const auto* won = std::get_if<wordle::status::Won>(&state->status)) {
    // Recorded before the leaderboard is read, so the standings announced next can include this
    // win.
    const auto wins = wordle::record_wordle_win(won->winner);
    say(fmt::format("🎉 {} won Ruru Vudo! The word was {}! 🏆 Total wins: {}", won->winner,
                                 state->target_word, wins));
    announce_leaderboard();
    fw::Runtime::global().spawn(start_next_game());
  } else if (std::holds_alternative<wordle::status::Lost>(state->status)) {
    // The loss goes to the viewer whose guess ended the game, not to the others who took part.
    const auto losses = wordle::record_wordle_loss(username);
    say(fmt::format("💀 Game Over! The word was: {} | {} made the final wrong guess! (Total losses: {})",
                                 state->target_word, username, losses));
    announce_leaderboard();
    announce_loser_board();
    fw::Runtime::global().spawn(start_next_game());
  }
  return true;
}

asio::awaitable<StepOutcome> ruru_vudo_step(IrcChatMessage m, std::string lowered) {
  auto settings = wordle::get_wordle_settings();
  const std::string trigger = text::to_lower(settings ? settings->trigger_command : std::string("!guess"));
  if (!lowered.starts_with(trigger)) co_return StepOutcome::NotMine;
  std::string guess = argument_after(m.message, trigger);
  // The trigger on its own is ignored without a reply, yet the line still counts as handled.
  if (guess.empty()) co_return StepOutcome::Handled;
  if (guess.size() != 5) {
    print("⚠️ {} guessed '{}' - not 5 letters", m.username, guess);
    say(fmt::format("@{} Your guess '{}' must be exactly 5 letters! ({} letters)", m.username, echoed(guess),
                                 guess.size()));
    co_return StepOutcome::Handled;
  }
  const bool submitted = handle_wordle_guess(guess, m.username);
  // GoOn lets the listener offer the same line to the chess and watch steps, while a guess refused
  // by the cooldown ends its handling.
  co_return submitted ? StepOutcome::GoOn : StepOutcome::Handled;
}

// Once the trigger matches, each path ends the handling, unlike a submitted word guess. The checks
// run from the disabled setting to the missing game to the empty move, so the viewer hears of the
// first obstacle.
asio::awaitable<StepOutcome> chess_step(IrcChatMessage m, std::string lowered) {
  const std::string trigger = chess_trigger();
  const std::string lowered_trigger = text::to_lower(trigger);
  if (!lowered.starts_with(lowered_trigger)) co_return StepOutcome::NotMine;
  auto enabled = chess::get_chess_settings();
  // Settings that cannot be read count as enabled. A disabled game stays silent.
  if (enabled && !enabled->enabled) co_return StepOutcome::Handled;
  if (!chess::is_chess_game_active()) {
    say(fmt::format("@{} No chess game in progress! The streamer needs to start a game first.", m.username));
    co_return StepOutcome::Handled;
  }
  const std::string move = argument_after(m.message, lowered_trigger);
  if (move.empty()) {
    say(fmt::format("@{} Usage: {} e2e4 (from square to square)", m.username, trigger));
    co_return StepOutcome::Handled;
  }
  print("♟️ Chess move from {}: {}", m.username, move);
  auto colors = chess::get_chess_settings();
  const std::string streamer = colors ? colors->streamer_color : std::string("white");
  std::optional<chess::PieceColor> chat_color;
  // Chat takes the side opposite the streamer: "white" gives Black, and other values except
  // "random" give White. With "random" the colour stays empty and no side is passed on. The
  // wrong-side reply below reads the colour, so that error must come only when one was passed.
  if (streamer != "random") chat_color = streamer == "white" ? chess::PieceColor::Black : chess::PieceColor::White;

  auto made = chess::submit_chess_move(move, m.username, chat_color);
  if (!made && made.error().wrong_side) {
    say(fmt::format("@{} It's the streamer's turn! Chat plays {} pieces.", m.username,
                                 chess::log_name(*chat_color)));
    co_return StepOutcome::Handled;
  }
  if (!made) {
    const std::string why = one_line(made.error().text);
    print("❌ Invalid chess move '{}': {}", move, why);
    say(fmt::format("@{} Invalid move: {}", m.username, why));
    co_return StepOutcome::Handled;
  }
  if (auto text = chess_reply(m, *made); !text.empty()) {
    say(std::move(text));
  }
  print("✅ Chess move '{}' submitted successfully. Status: {}", move, chess::log_name(made->status));
  co_return StepOutcome::Handled;
}

void install_game_steps() {
  auto& h = hooks();
  h.ruru_vudo_step.install(ruru_vudo_step);
  h.chess_step.install(chess_step);
  h.start_wordle_game.install([] { return wordle::start_wordle_game(); });
  // A settings error is handed on here rather than replaced; the announcement that uses this hook
  // falls back to "!guess" itself.
  h.wordle_trigger.install([]() -> std::expected<std::string, std::string> {
    auto settings = wordle::get_wordle_settings();
    if (!settings) return std::unexpected(settings.error());
    return settings->trigger_command;
  });
}

}  // namespace corvane::twitch_chat
