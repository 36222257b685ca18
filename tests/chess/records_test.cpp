// The JSON forms of the chess game and the chess settings.
#include "commands/chess/records.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "records_testing/read_cases.hpp"
#include "records_testing/round_trip.hpp"

namespace {
using namespace corvane::chess;
using corvane::records::read_text;
using corvane::records::read_value;
using corvane::records::testing::text_error;
using corvane::records::testing::value_error;
using corvane::records::write_compact;
using corvane::records::write_value;
using nlohmann::json;

// Writes chess games and settings as JSON, reads them back, and compares exact output and exact
// error texts. The sample builders feed nearly all the tests: a table row copies the written
// sample, changes one thing and names the error it expects, with an empty string for a successful
// read. Reading goes two ways, from text and from a JSON value already held, and only errors from
// text carry a line and column. The round trips at the end take one value per record type.
Board starting_board() {
  // The braces leave every square empty, so the four middle ranks need no filling; they are the
  // rows of nulls in the written form.
  Board b{};
  // Files a to h in order. Both colours use the same row, so the queens face each other on file 3
  // and the kings on file 4.
  const PieceType back[] = {PieceType::Rook, PieceType::Knight, PieceType::Bishop, PieceType::Queen,
                            PieceType::King, PieceType::Bishop, PieceType::Knight, PieceType::Rook};
  // The board is indexed by rank first and file second, the reverse of the order inside a Square.
  for (std::size_t f = 0; f < kBoardSize; ++f) {
    b[0][f] = Piece{back[f], PieceColor::White};
    b[1][f] = Piece{PieceType::Pawn, PieceColor::White};
    b[6][f] = Piece{PieceType::Pawn, PieceColor::Black};
    b[7][f] = Piece{back[f], PieceColor::Black};
  }
  return b;
}

ChessMove e2e4() { return ChessMove{{4, 1}, {4, 3}, std::nullopt, "Streamer"}; }

ChessState sample_state() {
  ChessState s;
  // The fields need not agree with each other: the board is still the starting one although the
  // history holds two moves, and reading accepts that.
  s.board = starting_board();
  s.current_turn = PieceColor::Black;
  s.status = status::Checkmate{PieceColor::Black, "amy"};
  s.move_history = {e2e4(), ChessMove{{0, 6}, {1, 7}, PieceType::Knight, "bob"}};
  // The largest value of an unsigned 32-bit number, which would come back changed if it were read
  // or written through a signed or narrower type.
  s.game_number = 4294967295u;
  // One right per colour, on opposite wings, so a mix-up of the four keys would show in the
  // written text.
  s.can_castle_white_kingside = true;
  s.can_castle_black_queenside = true;
  s.en_passant_target = Square{4, 2};
  s.half_move_clock = 3;
  s.full_move_number = 12;
  return s;
}

ChessSettings sample_settings() {
  // The values are matched to the fields by position, in the same order as the keys in the written
  // settings. A field added or moved in the middle would shift everything after it.
  return ChessSettings{"!m",   false, "#111111", "#222222", "#333333", "random", true,      "voting", 0,
                       100000, true,  true,      10080,     false,     true,     "undo-id", true,     "flip-id"};
}


TEST(ChessRecords, SquaresOutsideTheBoardAreRefused) {
  struct Row {
    const char* text;
    std::string error;
  };
  // The column is that of the last character of the refused value: in {"file":256 the number fills
  // columns 9 to 11, so the error says 11. The value 256 must be refused, not wrapped to 0, and
  // 1.0 is refused for its type although it is a whole number.
  const Row rows[] = {
      {R"({"file":7,"rank":0})", ""},
      {R"({"file":9,"rank":0})",
       "invalid value: integer `9`, expected a square coordinate from 0 to 7 at line 1 column 9"},
      {R"({"file":0,"rank":8})",
       "invalid value: integer `8`, expected a square coordinate from 0 to 7 at line 1 column 18"},
      {R"({"file":256,"rank":0})",
       "invalid value: integer `256`, expected a square coordinate from 0 to 7 at line 1 column 11"},
      {R"({"file":-1,"rank":0})",
       "invalid value: integer `-1`, expected a square coordinate from 0 to 7 at line 1 column 10"},
      {R"({"file":1.0,"rank":0})",
       "invalid type: floating point `1.0`, expected a square coordinate from 0 to 7 at line 1 column 11"},
      {R"({"file":"e","rank":0})",
       R"(invalid type: string "e", expected a square coordinate from 0 to 7 at line 1 column 11)"},
  };
  for (const auto& row : rows) EXPECT_EQ(text_error<Square>(row.text), row.error) << row.text;
  // The same guard holds for a square deep inside a stored game.
  json state = write_value(sample_state());
  // The square is now inside a held JSON value, so the same message comes without a line and
  // column.
  state["move_history"][1]["to"]["rank"] = 8;
  EXPECT_EQ(value_error<ChessState>(state), "invalid value: integer `8`, expected a square coordinate from 0 to 7");
  EXPECT_EQ(read_value<Square>(json::parse(R"({"file":4,"rank":3})")).value(), (Square{4, 3}));
}

TEST(ChessRecords, StoredGameEdgeCases) {
  const json base = write_value(sample_state());
  struct Row {
    const char* what;
    std::function<void(json&)> change;
    std::string error;
  };
  // Two kinds of absence are told apart here: the en-passant target and a move's promotion may be
  // missing or null, while the half-move clock must be present.
  const Row rows[] = {
      {"no en-passant key", [](json& s) { s.erase("en_passant_target"); }, ""},
      {"no half-move clock", [](json& s) { s.erase("half_move_clock"); }, "missing field `half_move_clock`"},
      {"unit status as a one-key object",
       [](json& s) {
         // A list of pairs that begin with strings becomes a JSON object, so this is
         // {"NotStarted":null}. It is accepted as well as the plain string that the writer
         // produces.
         s["status"] = {{"NotStarted", nullptr}};
       },
       ""},
      {"bare Check", [](json& s) { s["status"] = "Check"; }, "invalid type: unit variant, expected struct variant"},
      {"Checkmate as an array",
       [](json& s) {
         // Two plain strings in braces make an array, not an object. The status then takes its
         // fields by position: winner first, then the winning user.
         s["status"] = {{"Checkmate", {"White", "bob"}}};
       },
       ""},
      {"Check without its colour",
       [](json& s) {
         // The empty object must be spelled out, so that the status has its body but not the
         // colour inside it.
         s["status"] = {{"Check", json::object()}};
       },
       "missing field `color`"},
      {"row of seven", [](json& s) { s["board"][3].erase(0); }, "invalid length 7, expected an array of length 8"},
      {"row of nine", [](json& s) { s["board"][3].push_back(nullptr); },
       "invalid length 9, expected an array of length 8"},
      {"nine rows", [](json& s) { s["board"].push_back(s["board"][2]); },
       "invalid length 9, expected an array of length 8"},
      {"promotion null", [](json& s) { s["move_history"][1]["promotion"] = nullptr; }, ""},
      {"no promotion key", [](json& s) { s["move_history"][1].erase("promotion"); }, ""},
      {"lower-case promotion", [](json& s) { s["move_history"][1]["promotion"] = "queen"; },
       "unknown variant `queen`, expected one of `King`, `Queen`, `Rook`, `Bishop`, `Knight`, `Pawn`"},
      {"move history null", [](json& s) { s["move_history"] = nullptr; }, "invalid type: null, expected a sequence"},
      {"extra keys",
       [](json& s) {
         // Unknown keys are passed over at three depths: in the game, in a move and in a piece.
         s["note"] = 1;
         s["move_history"][0]["note"] = 1;
         s["board"][0][0]["note"] = 1;
       },
       ""},
      {"move as a short array",
       [](json& s) {
         // As an object a move may leave out its promotion, but as an array it needs all four
         // places. Here the last one, the user name, is missing.
         s["move_history"][0] = {s["move_history"][0]["from"], s["move_history"][0]["to"], nullptr};
       },
       "invalid length 3, expected struct ChessMove with 4 elements"},
  };
  for (const auto& row : rows) {
    // Each row starts from a fresh copy, so one change cannot leak into the next row.
    json s = base;
    row.change(s);
    EXPECT_EQ(value_error<ChessState>(s), row.error) << row.what;
    // Indented text puts errors at other lines and columns, so this pass compares only whether
    // there is an error, not its wording.
    const auto from_text = text_error<ChessState>(s.dump(2));
    EXPECT_EQ(from_text.empty(), row.error.empty()) << row.what << ": " << from_text;
  }
  // A state read without those optional keys holds none.
  json s = base;
  s.erase("en_passant_target");
  s["move_history"][1].erase("promotion");
  const auto read = read_value<ChessState>(s).value();
  EXPECT_EQ(read.en_passant_target, std::nullopt);
  EXPECT_EQ(read.move_history[1].promotion, std::nullopt);
  EXPECT_EQ(read_value<ChessGameStatus>(json::parse(R"({"Check":{"color":"Black"}})")).value(),
            ChessGameStatus(status::Check{PieceColor::Black}));
}

TEST(ChessRecords, WrittenForms) {
  EXPECT_EQ(write_compact(e2e4()),
            R"({"from":{"file":4,"rank":1},"to":{"file":4,"rank":3},"promotion":null,"user_name":"Streamer"})");
  // Built as a held value (the overlay state), every object's keys are sorted.
  EXPECT_EQ(write_value(e2e4()).dump(),
            R"({"from":{"file":4,"rank":1},"promotion":null,"to":{"file":4,"rank":3},"user_name":"Streamer"})");
  EXPECT_EQ(write_compact(ChessGameStatus(status::Check{PieceColor::White})), R"({"Check":{"color":"White"}})");
  EXPECT_EQ(write_compact(ChessGameStatus(status::Checkmate{PieceColor::Black, "amy"})),
            R"({"Checkmate":{"winner":"Black","winning_user":"amy"}})");
  EXPECT_EQ(write_compact(ChessGameStatus(status::InProgress{})), R"("InProgress")");

  ChessState s = sample_state();
  // A status without fields is written as a bare string, and a single move keeps the expected text
  // below short.
  s.status = status::NotStarted{};
  s.move_history = {e2e4()};
  const std::string written = write_compact(s);
  // The first "]]," closes the board: rows are separated by "],[" and the squares inside them are
  // objects or null. Adding 3 steps over those characters to the next key.
  const std::string after_board = written.substr(written.find("]],") + 3);
  EXPECT_EQ(after_board,
            R"("current_turn":"Black","status":"NotStarted","move_history":[{"from":{"file":4,"rank":1},)"
            R"("to":{"file":4,"rank":3},"promotion":null,"user_name":"Streamer"}],"game_number":4294967295,)"
            R"("can_castle_white_kingside":true,"can_castle_white_queenside":false,"can_castle_black_kingside":false,)"
            R"("can_castle_black_queenside":true,"en_passant_target":{"file":4,"rank":2},"half_move_clock":3,)"
            R"("full_move_number":12})");
  EXPECT_TRUE(written.starts_with(R"({"board":[[{"piece_type":"Rook","color":"White"},)")) << written;
  EXPECT_NE(written.find(R"([null,null,null,null,null,null,null,null])"), std::string::npos);

  const auto back = read_text<ChessState>(corvane::records::write_pretty(sample_state())).value();
  // King on e1 and queen on d8: a swap of rank and file, or a mirrored row, would put another
  // piece on one of these squares.
  EXPECT_EQ(back.board[0][4], (Piece{PieceType::King, PieceColor::White}));
  EXPECT_EQ(back.board[7][3], (Piece{PieceType::Queen, PieceColor::Black}));
}

TEST(ChessRecords, StatusLogNames) {
  // Statuses with fields log them by name. Colours stand bare, while user names are quoted with
  // their quotes and backslashes escaped, so a"b\c shows as "a\"b\\c".
  const std::pair<ChessGameStatus, std::string> rows[] = {
      {status::NotStarted{}, "NotStarted"},
      {status::Draw{}, "Draw"},
      {status::Check{PieceColor::White}, "Check { color: White }"},
      {status::Checkmate{PieceColor::Black, "a\"b\\c"}, R"(Checkmate { winner: Black, winning_user: "a\"b\\c" })"},
  };
  for (const auto& [s, name] : rows) EXPECT_EQ(log_name(s), name);
  EXPECT_EQ(log_name(PieceColor::Black), "Black");
}

TEST(ChessSettingsRecord, DefaultsAndOrder) {
  // The reward ids are written as null when unset, not left out.
  EXPECT_EQ(write_compact(default_chess_settings()),
            R"({"trigger_command":"!move","enabled":true,"board_light_color":"#f0d9b5",)"
            R"("board_dark_color":"#b58863","highlight_color":"#aaa23a","streamer_color":"white",)"
            R"("flip_overlay":false,"chat_mode":"first","voting_duration_seconds":30,"user_cooldown_seconds":0,)"
            R"("sub_only":false,"follower_only":false,"follower_min_minutes":0,"allow_vips_bypass":true,)"
            R"("undo_move_enabled":false,"undo_move_reward_id":null,"flip_board_enabled":false,)"
            R"("flip_board_reward_id":null})");
}

TEST(ChessSettingsRecord, ReadingEdgeCases) {
  // The sample with both rewards on, so that the defaults show.
  const json base = write_value(sample_settings());
  struct Row {
    const char* what;
    std::function<void(json&)> change;
    std::string error;
  };
  const Row rows[] = {
      {"null reward switch", [](json& s) { s["undo_move_enabled"] = nullptr; },
       "invalid type: null, expected a boolean"},
      {"null reward id", [](json& s) { s["undo_move_reward_id"] = nullptr; }, ""},
      {"no enabled, no chat_mode",
       [](json& s) {
         // Both keys are gone, yet the error names enabled, the earlier of the two in field order,
         // although chat_mode is erased first.
         s.erase("chat_mode");
         s.erase("enabled");
       },
       "missing field `enabled`"},
      {"no voting duration", [](json& s) { s.erase("voting_duration_seconds"); },
       "missing field `voting_duration_seconds`"},
      {"voting 30.0", [](json& s) { s["voting_duration_seconds"] = 30.0; },
       "invalid type: floating point `30.0`, expected u32"},
      {"voting -1", [](json& s) { s["voting_duration_seconds"] = -1; }, "invalid value: integer `-1`, expected u32"},
      {"voting 2^32", [](json& s) { s["voting_duration_seconds"] = 4294967296u; },
       "invalid value: integer `4294967296`, expected u32"},
      {"empty free texts",
       [](json& s) {
         // Reading does not hold these two texts to a list of known words; even empty ones pass.
         s["streamer_color"] = "";
         s["chat_mode"] = "";
       },
       ""},
  };
  for (const auto& row : rows) {
    json s = base;
    row.change(s);
    EXPECT_EQ(value_error<ChessSettings>(s), row.error) << row.what;
  }

  // Without the four reward keys: both rewards off, no ids; in the file, the
  // argument and the array form alike.
  json fourteen = base;
  for (const char* key : {"undo_move_enabled", "undo_move_reward_id", "flip_board_enabled", "flip_board_reward_id"})
    fourteen.erase(key);
  // Starts from the full sample and turns off just the reward fields, so the comparison also
  // proves that the other fourteen values are untouched.
  ChessSettings expected = sample_settings();
  expected.undo_move_enabled = expected.flip_board_enabled = false;
  expected.undo_move_reward_id = expected.flip_board_reward_id = std::nullopt;
  EXPECT_EQ(read_text<ChessSettings>(fourteen.dump()).value(), expected);
  EXPECT_EQ(read_value<ChessSettings>(fourteen).value(), expected);
  // The first fourteen values in field order; the array may stop before the four reward fields.
  json array = json::parse(
      R"(["!m",false,"#111111","#222222","#333333","random",true,"voting",0,100000,true,true,10080,false])");
  EXPECT_EQ(read_value<ChessSettings>(array).value(), expected);
  // Index 13 is the last element, the VIP setting. Thirteen values no longer cover the required
  // fields, though the error still speaks of the full 18.
  array.erase(13);
  EXPECT_EQ(value_error<ChessSettings>(array), "invalid length 13, expected struct ChessSettings with 18 elements");
}

// The samples take the fuller forms where there is a choice: a move with a promotion, and a status
// that holds both a colour and a name.
CORVANE_ROUND_TRIP(PieceColor, PieceColor::Black)
CORVANE_ROUND_TRIP(PieceType, PieceType::Knight)
CORVANE_ROUND_TRIP(Square, Square{7, 6})
CORVANE_ROUND_TRIP(Piece, Piece{PieceType::Queen, PieceColor::Black})
CORVANE_ROUND_TRIP(ChessMove, ChessMove{{6, 6}, {6, 7}, PieceType::Queen, "amy"})
CORVANE_ROUND_TRIP(ChessGameStatus, ChessGameStatus(status::Checkmate{PieceColor::Black, "amy"}))
CORVANE_ROUND_TRIP(ChessState, sample_state())
CORVANE_ROUND_TRIP(ChessSettings, sample_settings())

}  // namespace
