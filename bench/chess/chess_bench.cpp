// Perft(5) from the start and Kiwipete perft(4), counted through
// validate_chess_move alone (nodes, nodes/s), and one make_chess_move with its
// status search in a middlegame, with an empty and with a 300-move history:
// the time must not depend on the history.
#include <benchmark/benchmark.h>

#include "chess_testing.hpp"
#include "commands/chess/notation.hpp"

namespace {

using namespace corvane::chess;

void run_perft(benchmark::State& state, const char* fen, int depth) {
  const auto start = testing::from_fen(fen);
  std::uint64_t nodes = 0;
  for (auto _ : state) {
    nodes = testing::perft(start, depth);
    benchmark::DoNotOptimize(nodes);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["nodes/s"] =
      benchmark::Counter(static_cast<double>(nodes) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void PerftStart5(benchmark::State& state) {
  run_perft(state, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 5);  // 4,865,609
}
BENCHMARK(PerftStart5)->Unit(benchmark::kSecond)->Iterations(1);

void PerftKiwipete4(benchmark::State& state) {
  run_perft(state, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 4);  // 4,085,603
}
BENCHMARK(PerftKiwipete4)->Unit(benchmark::kSecond)->Iterations(1);

// The move the game lock is held for: validation, the move, the status search.
// Four knight moves bring the position back, so nothing is copied per move;
// the history is cut back to its starting length after each round.
void MiddlegameMove(benchmark::State& state) {
  auto s = testing::from_fen("r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10");
  const auto base = static_cast<std::size_t>(state.range(0));
  s.move_history.assign(base, *parse_coordinate_move("a1b1", "viewer"));
  s.move_history.reserve(base + 4);
  const ChessMove round[] = {*parse_coordinate_move("c3b1", "viewer"), *parse_coordinate_move("c6b8", "viewer"),
                             *parse_coordinate_move("b1c3", "viewer"), *parse_coordinate_move("b8c6", "viewer")};
  for (auto _ : state) {
    for (const auto& m : round)
      if (!make_chess_move(s, m)) {
        state.SkipWithError("a move of the round was refused");
        return;
      }
    s.move_history.resize(base);
  }
  state.counters["moves/s"] = benchmark::Counter(4.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(MiddlegameMove)->Arg(0)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
