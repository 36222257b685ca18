// The eleven commands through the dispatcher, the two long ones off the
// caller's thread, and the overlay's source.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "commands/chat_commands/chat_commands.hpp"
#include "commands/overlay_server/state_documents.hpp"
#include "invoke_helpers.hpp"
#include "tts_fixture.hpp"

namespace corvane::commands {
// These are declared by hand, so namespace and signature must match the definitions; a mismatch
// shows up only when the program is linked.
void bind_chat_commands(dispatch::Bindings&);
void bind_tts(dispatch::Bindings&);
}

namespace corvane::tts {
namespace {
using nlohmann::json;

// Puts a dispatcher on top of the state that TtsTest prepares, so that a test can send a command
// by name with JSON arguments and then look at the fake speech output directly.
class TtsCommands : public TtsTest {
 protected:
  // The base fixture is set up before anything is bound. The chat commands are bound too because
  // the shared pool test needs a command from outside text-to-speech.
  void SetUp() override {
    TtsTest::SetUp();
    auto b = std::make_shared<dispatch::Bindings>();
    commands::bind_tts(*b);
    commands::bind_chat_commands(*b);
    dispatcher.emplace(corvane::testing::make_dispatcher(b));
  }
  corvane::testing::Reply call(const std::string& name, json args = json::object()) {
    return corvane::testing::call(*dispatcher, name, std::move(args));
  }
  // Holds every field a redemption needs. The fixed `queued_at` lets replies be compared whole
  // with this same object.
  static json redemption_json(const std::string& id) {
    return {{"id", id},         {"user_name", "ana"}, {"text", "Hello chat"}, {"reward_id", "rw"},
            {"reward_title", "Speak"}, {"cost", 250},      {"queued_at", 1700000000}};
  }
  // Optional because it can be built only in SetUp, once the bindings are filled.
  std::optional<dispatch::Dispatcher> dispatcher;
};

// Follows one redemption from the queue through speech into the history. Its cost of 250 is
// counted when it is queued, not when it is spoken.
TEST_F(TtsCommands, QueueSpeakAndCount) {
  auto queued = call("tts_enqueue_redemption", {{"redemption", redemption_json("r1")}});
  ASSERT_TRUE(queued.ok) << queued.value;
  EXPECT_EQ(queued.value, json::parse(R"({"total_redemptions":1,"pending_count":1,"completed_count":0,)"
                                      R"("total_points_spent":250})"));
  EXPECT_EQ(call("tts_get_queue").value, json::array({redemption_json("r1")}));
  EXPECT_EQ(call("tts_process_next").value, redemption_json("r1"));
  // An empty queue is answered with null, not with an error.
  EXPECT_EQ(call("tts_process_next").value, nullptr);
  EXPECT_EQ(call("tts_get_history").value.at(0)["id"], "r1");
  // By now r1 has left the queue. Removing an id that is not there succeeds with the value false.
  auto removed = call("tts_remove_from_queue", {{"id", "r1"}});
  EXPECT_TRUE(removed.ok);
  EXPECT_EQ(removed.value, false);
  EXPECT_EQ(call("tts_clear_queue").value, nullptr);
  EXPECT_EQ(call("tts_reset_stats").value, nullptr);
  EXPECT_EQ(call("tts_get_stats").value["completed_count"], 0);
}

// A redemption without `queued_at` is refused, while settings without `chaos_mode` are accepted.
// With speech disabled, `tts_speak` still answers null but never reaches the output.
TEST_F(TtsCommands, ArgumentsAreRecords) {
  auto partial = redemption_json("r1");
  partial.erase("queued_at");
  auto queued = call("tts_enqueue_redemption", {{"redemption", partial}});
  EXPECT_FALSE(queued.ok);
  // Only part of the message is looked for, so text around it does not matter to this check.
  EXPECT_NE(queued.value.get<std::string>().find("missing field `queued_at`"), std::string::npos) << queued.value;

  auto settings = json::parse(records::write_compact(default_tts_settings()));
  settings.erase("chaos_mode");
  settings["enabled"] = false;
  EXPECT_EQ(call("tts_save_settings", {{"settings", settings}}).value, nullptr);
  EXPECT_EQ(call("tts_get_settings").value["enabled"], false);
  EXPECT_EQ(call("tts_speak", {{"text", "hi"}}).value, nullptr);
  EXPECT_EQ(speech->attempts(), 0u);
}

TEST_F(TtsCommands, SpeakingHoldsNeitherTheCallerNorOtherCommands) {
  // Must be set before the command starts, or the speech could finish before the checks below see
  // it running.
  speech->hold = true;
  auto speaking = corvane::testing::start(*dispatcher, "tts_speak", json{{"text", "a long text"}});
  ASSERT_TRUE(speaking->handled);  // returned to the caller while the speech goes on
  ASSERT_TRUE(speech->wait_started(1));
  EXPECT_TRUE(call("tts_get_queue").ok);
  // A wait of zero only polls: no reply may have arrived while the speech is held.
  EXPECT_FALSE(speaking->wait(std::chrono::milliseconds(0)));
  speech->release_all();
  auto reply = speaking->wait();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->value, nullptr);
}

TEST_F(TtsCommands, ARunOfLongTextsLeavesTheSharedPoolToOtherWork) {
  // Chaos mode: every text holds its thread until it has been spoken.
  ASSERT_TRUE(tts_save_settings(settings_with([](TTSSettings& s) { s.chaos_mode = true; })).wait());
  // With the output held, the texts stay unfinished until release_all, so the file read below has
  // to be answered while speech is still blocked.
  speech->hold = true;
  constexpr int kTexts = 12;  // more than the shared pool has threads
  std::vector<std::unique_ptr<corvane::testing::Pending>> speaking;
  for (int i = 0; i < kTexts; ++i)
    speaking.push_back(
        corvane::testing::start(*dispatcher, "tts_speak", json{{"text", "long text " + std::to_string(i)}}));
  ASSERT_TRUE(speech->wait_started(1));
  auto listed = corvane::testing::start(*dispatcher, "get_chat_commands", json::object());
  // The result is kept and checked only after release_all. Asserting here would leave the test on
  // failure with the speeches still held.
  const bool answered = listed->wait(std::chrono::seconds(20)).has_value();
  speech->release_all();
  ASSERT_TRUE(answered) << "a chat-command file read waited for the speech";
  EXPECT_TRUE(listed.get());
  for (auto& p : speaking) {
    auto reply = p->wait(std::chrono::seconds(20));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok) << reply->value;
  }
  // In chaos mode texts may overlap, so all twelve are spoken. With it off, a text that arrives
  // during another speech can be skipped.
  EXPECT_EQ(speech->utterances().size(), static_cast<std::size_t>(kTexts));
}

// The overlay's document shows a redemption queued through a command at once, with the same fields
// that the commands return.
TEST_F(TtsCommands, TheOverlayServesTheQueue) {
  ASSERT_TRUE(call("tts_enqueue_redemption", {{"redemption", redemption_json("r1")}}).ok);
  auto state = json::parse(overlay_server::tts_overlay_state_json());
  EXPECT_EQ(state["queue"], json::array({redemption_json("r1")}));
  EXPECT_EQ(state["stats"]["pending_count"], 1);
}

}  // namespace
}  // namespace corvane::tts
