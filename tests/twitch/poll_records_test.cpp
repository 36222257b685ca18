// Poll and prediction requests and the Helix polls and predictions.
#include <gtest/gtest.h>

#include "commands/twitch/poll_records.hpp"
#include "read_outcome.hpp"
#include "records_testing/round_trip.hpp"

namespace corvane::twitch {
namespace {
using namespace testing;

// Checks the records behind polls and predictions: requests arrive as command arguments, and Helix
// replies arrive as text. Both tables compare the record written back, which makes filled-in
// defaults, null keys and key order visible, or else the failure text. The two constants feed the
// round-trip samples, once on their own and once inside their list reply. In this poll the second
// choice has 4294967295 votes, the top of the u32 range.
const TwitchPoll kPoll{"p1", "Best?", {{"A", 3}, {"B", 4294967295u}}, "ACTIVE", 60, "s", "e"};
// An outcome lists id, title, colour, users and channel points, so the first one has 2 users and
// 500 points. After the outcomes come status, window, winner, creation time and end time; the
// winner "o1" is the id of the first outcome.
const TwitchPrediction kPrediction{
    "d1", "Win?", {{"o1", "Yes", "BLUE", 2, 500}, {"o2", "No", "PINK", 1, 20}}, "RESOLVED", 120, "o1", "c", "e"};

// Both requests share one shape, a text, a list of texts and a number of seconds, so their values
// can change places without a compile error. Only the type named in the sample tells a poll's
// duration from a prediction's window.
CORVANE_ROUND_TRIP(CreatePollRequest, CreatePollRequest{"Best?", {"A", "B"}, 300})
CORVANE_ROUND_TRIP(TwitchPollChoice, TwitchPollChoice{"A", 9})
CORVANE_ROUND_TRIP(TwitchPoll, kPoll)
CORVANE_ROUND_TRIP(TwitchPollResponse, TwitchPollResponse{{kPoll}})
CORVANE_ROUND_TRIP(CreatePredictionRequest, CreatePredictionRequest{"Win?", {"Yes", "No"}, 60})
CORVANE_ROUND_TRIP(TwitchPredictionOutcome, TwitchPredictionOutcome{"o1", "Yes", "BLUE", 2, 500})
CORVANE_ROUND_TRIP(TwitchPrediction, kPrediction)
CORVANE_ROUND_TRIP(TwitchPredictionResponse, TwitchPredictionResponse{{kPrediction}})

TEST(TwitchPollRecords, Requests) {
  // Arguments are parsed to a JSON value before the record reader sees them, so row texts must be
  // well-formed JSON; anything else would throw while the table is built. The reader goes by the
  // kind of number as well as its size: -15 is an integer out of range and gives an invalid value,
  // but 60.0 is a floating point number and gives an invalid type, although it is whole. An empty
  // choices list is read without complaint.
  const Row rows[] = {
      argument<CreatePollRequest>(R"(["Best?",["A","B"],60])", R"({"title":"Best?","choices":["A","B"],"duration":60})"),
      argument<CreatePollRequest>(R"(["Best?",["A","B"]])",
                                  "invalid length 2, expected struct CreatePollRequest with 3 elements"),
      // the command, not the record, rejects too few choices
      argument<CreatePollRequest>(R"({"title":"t","choices":[],"duration":15})",
                                  R"({"title":"t","choices":[],"duration":15})"),
      argument<CreatePollRequest>(R"({"title":"t","choices":"A","duration":15})",
                                  R"(invalid type: string "A", expected a sequence)"),
      argument<CreatePollRequest>(R"({"title":"t","choices":["A",1],"duration":15})",
                                  "invalid type: integer `1`, expected a string"),
      argument<CreatePollRequest>(R"({"title":"t","choices":["A"],"duration":-15})",
                                  "invalid value: integer `-15`, expected u32"),
      argument<CreatePredictionRequest>(R"(["Win?",["Yes","No"],60])",
                                        R"({"title":"Win?","outcomes":["Yes","No"],"prediction_window":60})"),
      argument<CreatePredictionRequest>(R"({"title":"t","outcomes":["Yes","No"]})",
                                        "missing field `prediction_window`"),
      argument<CreatePredictionRequest>(R"({"title":"t","outcomes":["Yes"],"prediction_window":60.0})",
                                        "invalid type: floating point `60.0`, expected u32"),
      argument<CreatePredictionRequest>(R"({"title":"t","outcomes":[true],"prediction_window":60})",
                                        "invalid type: boolean `true`, expected a string"),
  };
  // The readers have finished by now; this step only compares the stored texts, so an exception
  // from a reader would point at the table above.
  check(rows);
}

// These rows read straight from text, unlike the requests, which start from a parsed value.
// Failure texts can then end in a line and column, which outcome cuts off, so reformatting an
// input does not change the wanted message.
TEST(TwitchPollRecords, HelixReplies) {
  // Adjacent raw literals are joined with nothing between them, so a comma separating two keys has
  // to sit inside one of the pieces. The first row also shows reordering: status comes before
  // choices in the input but after them in the output, because writing follows the record's order.
  // Defaults are chosen per field: an outcome may lack users and channel_points, but one without
  // color fails the whole reply. The points value 4294967296 is one more than a u32 holds.
  const Row rows[] = {
      // a choice keeps only title and votes (0 when absent); unstarted times stay as null keys
      reply<TwitchPollResponse>(
          R"({"data":[{"id":"p1","title":"t","status":"ACTIVE","duration":60,"bits_voting_enabled":false,)"
          R"("choices":[{"id":"c1","title":"A","votes":2},{"id":"c2","title":"B"}]}]})",
          R"({"data":[{"id":"p1","title":"t","choices":[{"title":"A","votes":2},{"title":"B","votes":0}],)"
          R"("status":"ACTIVE","duration":60,"started_at":null,"ended_at":null}]})"),
      reply<TwitchPollResponse>(
          R"({"data":[{"id":"p1","title":"t","status":"ACTIVE","duration":60,"choices":[{"title":"A","votes":1.5}]}]})",
          "invalid type: floating point `1.5`, expected u32"),
      // outcome counts default to 0; no winner yet is written as null
      reply<TwitchPredictionResponse>(
          R"({"data":[{"id":"d1","title":"t","status":"ACTIVE","prediction_window":60,"created_at":"c",)"
          R"("outcomes":[{"id":"o1","title":"Yes","color":"BLUE","top_predictors":null}]}]})",
          R"({"data":[{"id":"d1","title":"t","outcomes":[{"id":"o1","title":"Yes","color":"BLUE","users":0,)"
          R"("channel_points":0}],"status":"ACTIVE","prediction_window":60,"winning_outcome_id":null,)"
          R"("created_at":"c","ended_at":null}]})"),
      reply<TwitchPredictionResponse>(
          R"({"data":[{"id":"d1","title":"t","status":"ACTIVE","prediction_window":60,)"
          R"("outcomes":[{"id":"o1","title":"Yes","color":"BLUE","channel_points":4294967296}]}]})",
          "invalid value: integer `4294967296`, expected u32"),
      reply<TwitchPredictionResponse>(
          R"({"data":[{"id":"d1","title":"t","status":"ACTIVE","prediction_window":60,"outcomes":[{"id":"o1","title":"Yes"}]}]})",
          "missing field `color`"),
  };
  // A mismatch in a success row can come from reading or from writing, since the text compared has
  // passed through both.
  check(rows);
}

}  // namespace
}  // namespace corvane::twitch
