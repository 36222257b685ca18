// Replies of the wake-phrase voice commands.
#include <gtest/gtest.h>

#include "commands/voice/records.hpp"
#include "records_testing/round_trip.hpp"

namespace corvane::voice {
namespace {

using records::write_compact;

// Pins the JSON of the voice records in two ways: filled samples must survive a round trip, and
// the written text must match exactly, including key order.
CORVANE_ROUND_TRIP(BuiltinVoiceCommand, BuiltinVoiceCommand{"9", "scene two", "Switch to scene two", true})
CORVANE_ROUND_TRIP(VoiceStatus, VoiceStatus{true, true, "Hey Corvane", "switch to brb"})

TEST(VoiceReplies, WriteInDeclarationOrder) {
  // An absent last command is written as null; the key is not dropped.
  EXPECT_EQ(write_compact(VoiceStatus{true, false, "Hey Corvane", std::nullopt}),
            R"({"enabled":true,"listening":false,"wake_word":"Hey Corvane","last_command":null})");
  // The built-in list is compared as one string, so a changed id, order or wording fails here.
  EXPECT_EQ(write_compact(builtin_voice_commands()),
            R"([{"id":"1","trigger":"switch to brb","action":"Switch to BRB scene","enabled":true},)"
            R"({"id":"2","trigger":"go live","action":"Start streaming","enabled":true},)"
            R"({"id":"3","trigger":"dim the lights","action":"Set lights to 30%","enabled":true},)"
            R"({"id":"4","trigger":"switch to main","action":"Switch to Main scene","enabled":true},)"
            R"({"id":"5","trigger":"mute","action":"Mute microphone","enabled":true}])");
}

}  // namespace
}  // namespace corvane::voice
