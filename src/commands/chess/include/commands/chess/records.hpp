/*
 * Defines the chess game and its settings as plain comparable values and ties them to their JSON
 * form. ChessState gathers the board, side to move, status and move list; the squares in it are
 * pairs of BoardIndex, whose codec checks the range while a file is read. The json_mapping
 * overloads take a records::tag and sit beside their types, where argument-dependent lookup can
 * find them. The names given there are the stored keys and variant names, so changing one changes
 * the file format. The log_name functions write through the same mappings, which keeps log text
 * and stored names alike.
 */
#pragma once
// The chat-chess records: the game kept in chess_game_state.json and answered
// by the chess commands, and the settings kept in chess_settings.json.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/codec.hpp"

namespace corvane::chess {

namespace records = corvane::records;

// A file (a to h) or a rank (1 to 8) as 0 to 7. Reading refuses anything
// else, so a damaged file cannot make the game index outside the board.
struct BoardIndex {
  std::uint8_t value = 0;
  constexpr BoardIndex() = default;
  // Implicit and unchecked: BoardIndex(9) is accepted here. Only the codec's read enforces the
  // range, so code that computes an index must keep it within 0 to 7 itself.
  constexpr BoardIndex(std::uint8_t v) : value(v) {}
  // Lets a coordinate index the board arrays and take part in arithmetic without naming `value`.
  constexpr operator std::uint8_t() const { return value; }
};

inline constexpr std::uint8_t kBoardSize = 8;

}  // namespace corvane::chess

namespace corvane::records {
template <>
struct codec<chess::BoardIndex> {
  static constexpr std::string_view expected = "a square coordinate from 0 to 7";
  template <class S>
  static bool read(const S& s, chess::BoardIndex& out, std::string& err) {
    // The range is tested on the full number, before it is narrowed to eight bits: 260 is refused
    // here, whereas after the cast it would have become 4 and passed.
    if (s.type() == kind::unsigned_int && s.as_unsigned() < chess::kBoardSize) {
      out = static_cast<std::uint8_t>(s.as_unsigned());
      return true;
    }
    // Both refusals name the expected range. A whole number outside it, such as 8, is reported as
    // a bad value; other kinds, such as a text, as a bad type. The comma sets the message and then
    // returns false.
    if (s.type() == kind::unsigned_int || s.type() == kind::signed_int) return err = invalid_value(s, expected), false;
    return err = invalid_type(s, expected), false;
  }
  template <class J>
  static J write(chess::BoardIndex v) {
    // Widened to a full unsigned integer, the one kind that read accepts back.
    return J(static_cast<std::uint64_t>(v.value));
  }
};
}  // namespace corvane::records

namespace corvane::chess {

enum class PieceColor { White, Black };
inline auto json_mapping(records::tag<PieceColor>) {
  return records::declare::unit_enum<PieceColor>("PieceColor",
                                                 {{PieceColor::White, "White"}, {PieceColor::Black, "Black"}});
}
// Log lines show a colour by its variant name.
inline std::string log_name(PieceColor c) { return records::write_value(c).get<std::string>(); }

enum class PieceType { King, Queen, Rook, Bishop, Knight, Pawn };
inline auto json_mapping(records::tag<PieceType>) {
  return records::declare::unit_enum<PieceType>("PieceType", {{PieceType::King, "King"},
                                                              {PieceType::Queen, "Queen"},
                                                              {PieceType::Rook, "Rook"},
                                                              {PieceType::Bishop, "Bishop"},
                                                              {PieceType::Knight, "Knight"},
                                                              {PieceType::Pawn, "Pawn"}});
}

// e4 is {file 4, rank 3}.
struct Square {
  BoardIndex file;
  BoardIndex rank;
  // BoardIndex has no == of its own; the two coordinates compare as numbers through its
  // conversion.
  bool operator==(const Square&) const = default;
};
inline auto json_mapping(records::tag<Square>) {
  using namespace records::declare;
  return record<Square>("Square", key_style::snake_case, field("file", &Square::file), field("rank", &Square::rank));
}

// There is no piece type for an empty square: the board holds an empty optional there, so a
// default Piece is a real white pawn.
struct Piece {
  PieceType piece_type = PieceType::Pawn;
  PieceColor color = PieceColor::White;
  bool operator==(const Piece&) const = default;
};
inline auto json_mapping(records::tag<Piece>) {
  using namespace records::declare;
  return record<Piece>("Piece", key_style::snake_case, field("piece_type", &Piece::piece_type),
                       field("color", &Piece::color));
}

// Holds only squares, not which piece moved or what was captured; that has to come from the
// position the move is played in. The text e2e4 is from {4, 1} to {4, 3}.
struct ChessMove {
  Square from;
  Square to;
  std::optional<PieceType> promotion;  // what a pawn on the last rank becomes
  std::string user_name;               // "Streamer" for the streamer's own moves
  bool operator==(const ChessMove&) const = default;
};
inline auto json_mapping(records::tag<ChessMove>) {
  using namespace records::declare;
  using M = ChessMove;
  return record<M>("ChessMove", key_style::snake_case, field("from", &M::from), field("to", &M::to),
                   field("promotion", &M::promotion), field("user_name", &M::user_name));
}

namespace status {
// Must stay the first alternative of ChessGameStatus: a default-constructed variant holds its
// first one, and ChessState relies on that.
struct NotStarted {
  bool operator==(const NotStarted&) const = default;
};
struct InProgress {
  bool operator==(const InProgress&) const = default;
};
// The side to move is in check.
struct Check {
  PieceColor color = PieceColor::White;
  bool operator==(const Check&) const = default;
};
struct Checkmate {
  // The side that gave mate, unlike the colour in Check, which is the side under attack.
  PieceColor winner = PieceColor::White;
  std::string winning_user;  // who made the mating move
  bool operator==(const Checkmate&) const = default;
};
struct Stalemate {
  bool operator==(const Stalemate&) const = default;
};
struct Draw {
  bool operator==(const Draw&) const = default;
};
}  // namespace status

using ChessGameStatus = std::variant<status::NotStarted, status::InProgress, status::Check, status::Checkmate,
                                     status::Stalemate, status::Draw>;

namespace status {
// ChessGameStatus is an alias of std::variant, so lookup through the tag reaches the namespace of
// the alternatives, not the one holding the alias. That is why this overload sits in `status`.
inline auto json_mapping(records::tag<ChessGameStatus>) {
  using namespace records::declare;
  return tagged<ChessGameStatus>(
      "ChessGameStatus", alt<NotStarted>("NotStarted"), alt<InProgress>("InProgress"),
      alt<Check>("Check", field("color", &Check::color)),
      alt<Checkmate>("Checkmate", field("winner", &Checkmate::winner), field("winning_user", &Checkmate::winning_user)),
      alt<Stalemate>("Stalemate"), alt<Draw>("Draw"));
}
}  // namespace status

// The form log lines show: "InProgress", "Check { color: White }",
// "Checkmate { winner: Black, winning_user: \"amy\" }".
inline std::string log_name(const ChessGameStatus& s) {
  // The two alternatives with fields are handled first, because the last line expects the written
  // value to be a plain string, which holds for those without fields. A new alternative with
  // fields needs a branch of its own here.
  if (const auto* c = std::get_if<status::Check>(&s)) return "Check { color: " + log_name(c->color) + " }";
  if (const auto* m = std::get_if<status::Checkmate>(&s))
    return "Checkmate { winner: " + log_name(m->winner) + ", winning_user: " + records::debug_quoted(m->winning_user) +
           " }";
  return records::write_value(s).get<std::string>();
}

// board[rank][file]; rank 0 is White's back rank, file 0 is the a-file.
using Board = std::array<std::array<std::optional<Piece>, kBoardSize>, kBoardSize>;

// The whole game, as chess_game_state.json holds it.
struct ChessState {
  // All 64 squares start empty, so a default state is not the opening position. The index order is
  // the reverse of Square's: e4, {file 4, rank 3}, is board[3][4].
  Board board{};
  PieceColor current_turn = PieceColor::White;
  // Without an initializer this starts as NotStarted, the variant's first alternative.
  ChessGameStatus status;
  std::vector<ChessMove> move_history;  // oldest first
  std::uint32_t game_number = 0;
  // The four castling flags start false, so whoever sets up a new game has to grant the rights.
  bool can_castle_white_kingside = false;
  bool can_castle_white_queenside = false;
  bool can_castle_black_kingside = false;
  bool can_castle_black_queenside = false;
  std::optional<Square> en_passant_target;
  std::uint32_t half_move_clock = 0;
  std::uint32_t full_move_number = 0;
  // Compares the whole record, move history and counters included, so two equal positions reached
  // by different moves are not equal states.
  bool operator==(const ChessState&) const = default;
};
inline auto json_mapping(records::tag<ChessState>) {
  using namespace records::declare;
  using S = ChessState;
  return record<S>("ChessState", key_style::snake_case, field("board", &S::board),
                   field("current_turn", &S::current_turn), field("status", &S::status),
                   field("move_history", &S::move_history), field("game_number", &S::game_number),
                   field("can_castle_white_kingside", &S::can_castle_white_kingside),
                   field("can_castle_white_queenside", &S::can_castle_white_queenside),
                   field("can_castle_black_kingside", &S::can_castle_black_kingside),
                   field("can_castle_black_queenside", &S::can_castle_black_queenside),
                   field("en_passant_target", &S::en_passant_target), field("half_move_clock", &S::half_move_clock),
                   field("full_move_number", &S::full_move_number));
}

// chess_settings.json. The initial values are the settings used when the
// file is missing or unreadable; of them only the two reward switches and
// their ids also stand in for absent keys.
struct ChessSettings {
  // These initializers are the single source of the defaults: default_chess_settings returns an
  // untouched object.
  std::string trigger_command = "!move";
  bool enabled = true;
  std::string board_light_color = "#f0d9b5";
  std::string board_dark_color = "#b58863";
  std::string highlight_color = "#aaa23a";
  // The mapping takes any text here and in chat_mode, so code that reads them must cope with words
  // it does not know.
  std::string streamer_color = "white";  // free text: "white", "black", "random", ...
  bool flip_overlay = false;
  std::string chat_mode = "first";  // free text: "first", "voting", "random"
  std::uint32_t voting_duration_seconds = 30;
  std::uint32_t user_cooldown_seconds = 0;
  bool sub_only = false;
  bool follower_only = false;
  // In minutes, while the two durations above are in seconds.
  std::uint32_t follower_min_minutes = 0;
  bool allow_vips_bypass = true;
  bool undo_move_enabled = false;
  // Empty when no reward is tied to the undo; it is separate from the switch, so the switch can be
  // on without an id.
  std::optional<std::string> undo_move_reward_id;
  bool flip_board_enabled = false;
  std::optional<std::string> flip_board_reward_id;
  bool operator==(const ChessSettings&) const = default;
};
inline ChessSettings default_chess_settings() { return {}; }
inline auto json_mapping(records::tag<ChessSettings>) {
  using namespace records::declare;
  using S = ChessSettings;
  // The last four keys carry default_init or default_none, so a file without them still reads,
  // with both switches off and no ids. A key added without such a mark would make files saved
  // before it unreadable, and the defaults would then replace everything in them.
  return record<S>("ChessSettings", key_style::snake_case, field("trigger_command", &S::trigger_command),
                   field("enabled", &S::enabled), field("board_light_color", &S::board_light_color),
                   field("board_dark_color", &S::board_dark_color), field("highlight_color", &S::highlight_color),
                   field("streamer_color", &S::streamer_color), field("flip_overlay", &S::flip_overlay),
                   field("chat_mode", &S::chat_mode), field("voting_duration_seconds", &S::voting_duration_seconds),
                   field("user_cooldown_seconds", &S::user_cooldown_seconds), field("sub_only", &S::sub_only),
                   field("follower_only", &S::follower_only), field("follower_min_minutes", &S::follower_min_minutes),
                   field("allow_vips_bypass", &S::allow_vips_bypass),
                   field("undo_move_enabled", &S::undo_move_enabled, default_init),
                   field("undo_move_reward_id", &S::undo_move_reward_id, default_none),
                   field("flip_board_enabled", &S::flip_board_enabled, default_init),
                   field("flip_board_reward_id", &S::flip_board_reward_id, default_none));
}

}  // namespace corvane::chess
