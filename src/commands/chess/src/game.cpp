/*
 * Holds the current game and the chess settings in memory and keeps both in JSON files in the data
 * folder. A start, a move or an undo changes the game under its lock through change_then_snapshot,
 * which copies the result and takes the file's lock before letting go; the copy is then handed to
 * storage and returned to the caller. Move texts are read by the notation functions and played by
 * make_chess_move, so the rules are not repeated here. The settings live in a kept document that
 * loads, changes and writes them through the functions it is given. The game file is read on the
 * first use of CHESS_GAME.
 */
#include "commands/chess/game.hpp"

#include <system_error>

#include "log/log.hpp"
#include "commands/chess/notation.hpp"
#include "commands/chess/rules.hpp"
#include "rules/rules.hpp"
#include "storage/files.hpp"
#include "storage/kept.hpp"
#include "storage/writer.hpp"
#include "storage/folders.hpp"

namespace corvane::chess {
namespace {

const std::shared_ptr<spdlog::logger>& chess_log() {
  static const auto logger = log::module("chess");
  return logger;
}

// Check is the status of a game that goes on, so it counts as running for undo and for restoring
// from the file.
bool running(const ChessGameStatus& s) {
  return std::holds_alternative<status::InProgress>(s) || std::holds_alternative<status::Check>(s);
}

// NotStarted is neither running nor finished, which lets submit_chess_move give it a refusal of
// its own.
bool finished(const ChessGameStatus& s) {
  return std::holds_alternative<status::Checkmate>(s) || std::holds_alternative<status::Stalemate>(s) ||
         std::holds_alternative<status::Draw>(s);
}

// Only these can come out of a pawn's last step; anything else in a stored
// history was put there by hand.
bool sound_promotions(const ChessState& s) {
  // The history matters although the board is stored too, because undo replays it through
  // make_chess_move, which does not look at the kind of piece chosen. A second king would mislead
  // king_in_check, which judges the first one it finds, and a pawn on the last rank could never
  // move again.
  for (const auto& m : s.move_history)
    if (m.promotion && (*m.promotion == PieceType::King || *m.promotion == PieceType::Pawn)) return false;
  return true;
}

// A value copied under its lock, with its file's lock taken before the value
// lock was released: saves are queued in the order of the changes, after the
// value lock is free.
template <class T>
struct Snapshot {
  T value;
  // Stays with the snapshot until the caller returns, by which time the save has been handed over.
  storage::file_lock file;
};

// Runs `fn` on the value in place; its refusal is passed on without a copy and without touching
// the file lock. Nothing here rolls the value back, so a step that refuses must not have changed
// it.
template <class T, class Fn>
auto change_then_snapshot(state::Locked<T>& locked, const std::filesystem::path& path, Fn&& fn)
    -> std::expected<Snapshot<T>, std::string> {
  auto done = locked.with([&](T& v) -> std::expected<Snapshot<T>, std::string> {
    if (auto r = fn(v); !r) return std::unexpected(std::move(r.error()));
    return Snapshot<T>{v, storage::lock_file(path)};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*done);
}

using Step = std::expected<void, std::string>;

// Writes a record to the home storage folder: "Saved <what> to <path>".
template <class T>
storage::pending_write save_home_record(const char* file, const T& value, const char* what) {
  // A folder that can't be had becomes a failed write, so callers meet it in the same way as a
  // save that fails.
  auto folder = storage::ensure_data_folder();
  if (!folder) return storage::pending_write::failed(folder.error());
  const auto path = *folder / file;
  auto written = storage::save_json_file(path, value);
  // The path goes into the callback as its own string, as `path` may be gone when the callback
  // runs. `what` is kept as a bare pointer and must outlive the write; the callers pass literals.
  written.on_success([what, where = path.string()] { chess_log()->info("Saved {} to {}", what, where); });
  return written;
}

}  // namespace

namespace {
// The moves and the game's start answer without the save's result: no road
// (commands, the chat listener) waits for the disk.
void hand_over_game(const ChessState& state) { storage::hand_over(save_chess_game(state)); }
}  // namespace

std::filesystem::path chess_game_path() { return storage::data_folder_path() / "chess_game_state.json"; }
std::filesystem::path chess_settings_path() { return storage::data_folder_path() / "chess_settings.json"; }

// The local static is built by the first call, which reads the file; C++ makes other threads wait
// for that, and later calls share the one object.
state::Locked<ChessState>& CHESS_GAME() {
  static state::Locked<ChessState> game(load_chess_game());
  return game;
}

// The settings in memory and their file, one kept document: a change whose
// save is told it failed is not kept (storage/kept.hpp).
// The settings' values through their rules, as saved or as loaded (Reader::noting);
// what `stored` holds already stays.
void read_settings(rules::Reader& r, ChessSettings& s, const ChessSettings* stored) {
  // A null `stored` means there are no current values to compare with, as on loading;
  // save_chess_settings passes the values the document holds.
  r.trigger(s.trigger_command, rules::chess_trigger, "chess", stored ? &stored->trigger_command : nullptr)
      .text(s.board_light_color, rules::colour, stored ? &stored->board_light_color : nullptr)
      .text(s.board_dark_color, rules::colour, stored ? &stored->board_dark_color : nullptr)
      .text(s.highlight_color, rules::colour, stored ? &stored->highlight_color : nullptr)
      .number(s.voting_duration_seconds, rules::chess_voting_seconds, stored ? &stored->voting_duration_seconds : nullptr)
      .number(s.user_cooldown_seconds, rules::chess_cooldown_seconds, stored ? &stored->user_cooldown_seconds : nullptr)
      .number(s.follower_min_minutes, rules::follow_minutes, stored ? &stored->follower_min_minutes : nullptr);
}

// Made with new and never deleted, so the document still stands while other statics are destroyed
// at exit. The three functions name its file, load it and write it.
storage::kept_document<ChessSettings>& chess_settings_doc() {
  static auto* k = new storage::kept_document<ChessSettings>(
      []() -> std::expected<std::filesystem::path, std::string> { return chess_settings_path(); },
      []() -> std::expected<ChessSettings, std::string> {
        // Loading uses the noting reader and asks for no refusal, so the settings are returned
        // whatever it noted, unlike in save_chess_settings.
        auto settings = load_chess_settings();
        auto noting = rules::Reader::noting("the chess settings in " + chess_settings_path().string());
        read_settings(noting, settings, nullptr);
        return settings;
      },
      [](const ChessSettings& settings) { return write_chess_settings(settings); });
  return *k;
}

ChessState load_chess_game() {
  const auto path = chess_game_path();
  auto read = storage::load_json_file<ChessState>(path);
  // The outer result tells whether the file could be read, the inner one whether it gave a game.
  // Both misses end in the empty game, but just the first is logged.
  if (!read) storage::log_unreadable(path, read.error().message);
  if (!read || !*read) return empty_chess_state();
  auto& loaded = *read;
  // A finished or ended game is not brought back: a file that says Checkmate loads as NotStarted
  // with an empty board.
  if (!running(loaded->status)) return empty_chess_state();
  if (!sound_promotions(*loaded)) {
    chess_log()->warn("Ignoring {}: a stored move promotes to a king or a pawn", path.string());
    return empty_chess_state();
  }
  chess_log()->info("Restored chess game from {} (move {})", path.string(), loaded->move_history.size());
  return std::move(*loaded);
}

storage::pending_write save_chess_game(const ChessState& state) {
  return save_home_record("chess_game_state.json", state, "chess game state");
}

// The file's lock is taken before the test for the file, so that test and removal happen under the
// same hold. With no file there is nothing to do and an empty write is returned.
storage::pending_write clear_chess_game_file() {
  const auto path = chess_game_path();
  auto lock = storage::lock_file(path);
  if (!storage::file_exists(path)) return {};
  auto removed = storage::remove_file(path);
  removed.on_success([] { chess_log()->info("Cleared saved chess game state"); });
  return removed;
}

ChessSettings load_chess_settings() {
  const auto path = chess_settings_path();
  auto loaded = storage::load_json_file<ChessSettings>(path);
  if (!loaded) {
    storage::log_unreadable(path, loaded.error().message);
    return default_chess_settings();
  }
  // A file that read well but gave no settings leads to the defaults without a warning.
  if (!*loaded) return default_chess_settings();
  chess_log()->info("Loaded chess settings from {}", path.string());
  return std::move(**loaded);
}

storage::pending_write write_chess_settings(const ChessSettings& settings) {
  return save_home_record("chess_settings.json", settings, "chess settings");
}

// Replaces whatever game is held, running or not. The step itself never refuses, so an error here
// comes from getting at the game.
std::expected<ChessState, std::string> start_chess_game() {
  const auto path = chess_game_path();
  auto snap = change_then_snapshot(CHESS_GAME(), path, [](ChessState& s) -> Step {
    s = starting_chess_state(1);
    chess_log()->info("Started Chess game #{}", s.game_number);
    return {};
  });
  if (!snap) return std::unexpected(snap.error());
  hand_over_game(snap->value);
  return std::move(snap->value);
}

// `chat_color` is the side that chat may move; with nullopt the move counts for whichever side is
// to play. If chat has Black while White is to move, the answer is a refusal with the wrong-side
// mark set.
std::expected<ChessState, MoveRefusal> submit_chess_move(std::string_view move_notation, std::string_view user_name,
                                                         std::optional<PieceColor> chat_color) {
  const auto path = chess_game_path();
  // Set from inside the step and passed on in the refusal, so a caller can tell a move out of turn
  // from a bad one without comparing texts.
  bool wrong_side = false;
  auto snap = change_then_snapshot(CHESS_GAME(), path, [&](ChessState& s) -> Step {
    // The side is looked at before the status, so a move out of turn gets this answer even when
    // the game is over.
    if (chat_color && s.current_turn != *chat_color) {
      wrong_side = true;
      return std::unexpected(std::string("It's the streamer's turn"));
    }
    if (std::holds_alternative<status::NotStarted>(s.status))
      return std::unexpected(std::string("No game in progress. Start a game first!"));
    if (finished(s.status)) return std::unexpected(std::string("Game is already over"));
    // Coordinates are tried first because they need no position. 'Nf3' has the wrong length for
    // them and 'Nbd2' has no square in front, so both fall through to the notation reader, which
    // searches the board for the piece.
    auto move = parse_coordinate_move(move_notation, user_name);
    if (!move) move = parse_chess_move_input(move_notation, user_name, s);
    if (!move) return std::unexpected(explain_unparsed_move(move_notation));
    // A refused move leaves the state as it was, which is what change_then_snapshot needs from a
    // step that fails.
    if (auto made = make_chess_move(s, std::move(*move)); !made) return made;
    chess_log()->info("Chess move by {}: {}", log::outside(user_name), log::outside(move_notation));
    return {};
  });
  if (!snap) return std::unexpected(MoveRefusal{std::move(snap.error()), wrong_side});
  hand_over_game(snap->value);
  return std::move(snap->value);
}

// Without a chat colour the side check is skipped, so the wrong-side mark can't be set and just
// the text is passed on.
std::expected<ChessState, std::string> submit_chess_move(std::string_view move_notation, std::string_view user_name) {
  auto made = submit_chess_move(move_notation, user_name, std::nullopt);
  if (!made) return std::unexpected(std::move(made.error().text));
  return std::move(*made);
}

// Changes the status alone; the board and the history stay in memory and in the returned copy. The
// file is cleared after the game's lock is free, since clear_chess_game_file takes the file lock
// itself.
std::expected<ChessState, std::string> end_chess_game() {
  auto ended = CHESS_GAME().with([](ChessState& s) {
    s.status = status::NotStarted{};
    chess_log()->info("Chess game ended");
    return s;
  });
  if (!ended) return ended;
  storage::hand_over(clear_chess_game_file());
  return ended;
}

std::expected<ChessState, std::string> get_chess_state() { return CHESS_GAME().copy(); }

// A failure to get at the game counts as no active game.
bool is_chess_game_active() {
  auto active = CHESS_GAME().with([](ChessState& s) { return running(s.status); });
  return active && *active;
}

// Takes back one move, of either side, by playing the game again from the start without it. That
// way the castling rights, the en passant square, the move number and the status come out right
// without being stored for each move. After three moves two are replayed, so White is to move
// again at move 2.
std::expected<ChessState, std::string> undo_chess_move(std::string_view user_name) {
  auto settings = chess_settings_doc().read();
  if (!settings) return std::unexpected(settings.error());
  if (!settings->undo_move_enabled) return std::unexpected(std::string("Undo move is not enabled"));
  const auto path = chess_game_path();
  auto snap = change_then_snapshot(CHESS_GAME(), path, [&](ChessState& s) -> Step {
    // A finished game is refused too, so a mate can't be taken back.
    if (!running(s.status)) return std::unexpected(std::string("Game is not in progress"));
    if (s.move_history.empty()) return std::unexpected(std::string("No moves to undo"));
    // The history is moved out of the state here, so no refusal may follow: the state is whole
    // again when `replay` replaces it.
    auto kept = std::move(s.move_history);
    kept.pop_back();
    ChessState replay = starting_chess_state(s.game_number);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // Only an edited file holds a move that does not fit; the game keeps
      // the moves before it and stays playable.
      if (auto made = make_chess_move(replay, kept[i]); !made) {
        chess_log()->warn("[Chess] Undo replay stopped at stored move {} ({}): {}", i + 1, chess_move_to_uci(kept[i]),
                          made.error());
        break;
      }
    }
    s = std::move(replay);
    chess_log()->info("[Chess] {}' redeemed undo move - reverted to move {}", log::outside(user_name),
                      s.move_history.size());
    return {};
  });
  if (!snap) return std::unexpected(snap.error());
  hand_over_game(snap->value);
  return std::move(snap->value);
}

namespace {
// The flip as a change of the kept settings, and the line its write says.
struct Flip {
  std::string user;
  // Keeps its default of true if the change never ran; together with an empty `after` that tells a
  // failure from a flip that is switched off.
  bool enabled = true;
  std::string old_color;
  // Set by a flip that went through; the answers and the log line are taken from this copy, not
  // from the live settings.
  std::optional<ChessSettings> after;

  // Returns whether it changed the settings; with the flip switched off they stay untouched.
  bool operator()(ChessSettings& s) {
    enabled = s.flip_board_enabled;
    if (!enabled) return false;
    old_color = s.streamer_color;
    // Whatever is not "white" becomes "white", so an unknown colour also ends in a valid one.
    s.streamer_color = s.streamer_color == "white" ? "black" : "white";
    after = s;
    return true;
  }
  // Call it after a flip that went through, because it reads `after` unasked. The user name went
  // through outside_text when the Flip was made; the old colour goes through it here.
  void said() const {
    chess_log()->info("[Chess] {} redeemed flip board - streamer now plays {} (was {})", user, after->streamer_color,
                      log::outside_text(old_color));
  }
};
constexpr const char* kFlipOff = "Flip board is not enabled";
}  // namespace

// Answers from the change in memory and leaves the write to run on. The Flip is shared with both
// callbacks because the second may run after this function has returned; its fields are read as
// soon as hand_over_change is back, so the change must have run by then.
std::expected<ChessSettings, std::string> flip_chess_board_now(std::string_view user_name) {
  auto flip = std::make_shared<Flip>(Flip{log::outside_text(user_name)});
  chess_settings_doc().hand_over_change([flip](ChessSettings& s) { return (*flip)(s); }, [flip] { flip->said(); });
  if (!flip->enabled) return std::unexpected(std::string(kFlipOff));
  // Reached when the flip was not refused and yet left no result, so the change was not made.
  if (!flip->after) return std::unexpected(std::string("Failed to read chess settings"));
  return *flip->after;
}

// The same flip, but the reply waits for the write and reports a failed save as an error.
storage::after_write<std::expected<ChessSettings, std::string>> flip_chess_board(std::string_view user_name) {
  using Reply = std::expected<ChessSettings, std::string>;
  auto flip = std::make_shared<Flip>(Flip{log::outside_text(user_name)});
  auto written = chess_settings_doc().change([flip](ChessSettings& s) { return (*flip)(s); });
  // A switched-off flip is answered at once, before a log line or a reply is tied to the write.
  if (!flip->enabled) return storage::answered(Reply(std::unexpected(std::string(kFlipOff))));
  written.on_success([flip] { flip->said(); });
  return written.reply([flip](const storage::write_result& w) -> Reply {
    if (!w) return std::unexpected("Failed to save settings: " + w.error());
    return *flip->after;
  });
}

std::expected<ChessSettings, std::string> get_chess_settings() { return chess_settings_doc().read(); }

storage::after_write<std::expected<void, std::string>> save_chess_settings(ChessSettings settings) {
  using Reply = std::expected<void, std::string>;
  // If this read fails, the new values are judged without current ones to compare with.
  const auto stored = chess_settings_doc().read();
  rules::Reader r;
  read_settings(r, settings, stored ? &*stored : nullptr);
  // A refusal ends here, before the document is touched, so settings are taken as a whole or not
  // at all.
  if (r.refusal()) return storage::answered(Reply(std::unexpected(*r.refusal())));
  // `settings` is captured by reference, so this relies on change() calling the function before it
  // returns.
  auto written = chess_settings_doc().change([&](ChessSettings& s) {
    s = settings;
    return true;
  });
  return written.reply([](const storage::write_result& w) -> Reply {
    if (!w) return std::unexpected("Failed to save settings: " + w.error());
    chess_log()->info("Chess settings saved to disk");
    return {};
  });
}

}  // namespace corvane::chess
