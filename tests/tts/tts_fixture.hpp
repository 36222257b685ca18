/*
 * Gives each test a clean module state, an output that records instead of speaking, and a
 * collector for the module's log lines. SetUp resets the state after the temporary home exists, so
 * files written with put_file are found by the first load. The processor's pause is replaced by
 * one that returns at once, which keeps queue tests from waiting.
 */
#pragma once
// A fresh text-to-speech state in a temporary home, speaking into a fake.
#include <filesystem>
#include <fstream>
#include <memory>

#include "commands/tts/queue.hpp"
#include "commands/tts/settings.hpp"
#include "commands/tts/speak.hpp"
#include "commands/tts/testing.hpp"
#include "fw/platform/fake_speech_output.hpp"
#include "log_lines.hpp"
#include "support/temp_home.hpp"

namespace corvane::tts {

class TtsTest : public corvane::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    testing::reset_tts_state();
    speech = std::make_shared<fw::platform::FakeSpeechOutput>();
    set_speech_output(speech);
    testing::set_processor_pause([](std::chrono::milliseconds) {});
  }
  void TearDown() override {
    // Held speech is released first, or the processor could stay blocked and not stop. Hooks,
    // clock and output are put back only after it has stopped, so it cannot use them while they
    // change.
    speech->release_all();
    EXPECT_TRUE(testing::wait_processor_stopped());
    testing::set_processor_pause(nullptr);
    testing::set_processor_empty_hook(nullptr);
    testing::set_tts_clock(nullptr);
    set_speech_output(nullptr);
    testing::reset_tts_state();
    TempHome::TearDown();
  }
  void put_file(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(data / "corvane");
    std::ofstream(app_data_file(name), std::ios::binary) << text;
  }
  static TTSRedemption redemption(std::string id, std::uint32_t cost = 0, std::string text = "hello") {
    return {std::move(id), "ana", std::move(text), "rw", "Speak", cost, 1700000000};
  }
  static TTSSettings settings_with(auto change) {
    TTSSettings s = default_tts_settings();
    change(s);
    return s;
  }

  std::shared_ptr<fw::platform::FakeSpeechOutput> speech;
  corvane::testing::LogLines logs{"corvane_pro_lib::commands::tts"};
};

}  // namespace corvane::tts
