#pragma once
// The state the commands of several features share: four parts, each behind
// its own lock so one area never waits for another.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/platform/child_process.hpp"
#include "state/locked.hpp"

namespace corvane {

struct VoiceState {
  bool enabled = true;
  bool listening = false;
  std::string wake_word = "Hey Corvane";
  std::optional<std::string> last_command;
};

struct TwitchState {
  std::optional<std::string> user_id;
  std::optional<std::string> user_name;
  std::optional<std::string> channel_id;
  std::optional<std::string> access_token;
  std::optional<std::string> extra_text;  // no status reply reports it
  std::optional<std::string> broadcaster_type;
  bool connected = false;
  bool authenticated = false;
};

struct HueState {
  std::vector<nlohmann::json> lights;
  std::vector<nlohmann::json> rooms;
  std::optional<std::string> bridge_ip;
  std::optional<std::string> username;
  bool connected = false;
};

struct ObsState {
  std::string host = "localhost";
  std::uint16_t port = 4455;
  std::optional<std::string> password;
  std::optional<std::string> current_scene;
  bool connected = false;
  bool streaming = false;
  bool recording = false;
};

struct AppState {
  static constexpr const char* kStateName = "AppState";
  state::Locked<VoiceState> voice_state;
  state::Locked<TwitchState> twitch_state;
  state::Locked<HueState> hue_state;
  state::Locked<ObsState> obs_state;

  static std::shared_ptr<AppState> create();
};

// The speech recognizer shared by the native speech commands: an optional
// child process steered by lines on its stdin, and the listening flag.
// Destroying it runs native_speech_shutdown.
struct NativeSpeechRecognizer {
  std::unique_ptr<fw::platform::ChildProcess> process;
  bool running = false;

  NativeSpeechRecognizer() = default;
  NativeSpeechRecognizer(NativeSpeechRecognizer&&) = default;
  NativeSpeechRecognizer& operator=(NativeSpeechRecognizer&&) = default;
  ~NativeSpeechRecognizer();
};

// Asks a held recognizer process to quit, then makes sure it has ended.
void native_speech_shutdown(NativeSpeechRecognizer& recognizer);

// The managed handle every command that declares the recognizer receives.
struct RecognizerHandle : state::Locked<NativeSpeechRecognizer> {
  static constexpr const char* kStateName = "NativeSpeechRecognizer";
};

}  // namespace corvane
