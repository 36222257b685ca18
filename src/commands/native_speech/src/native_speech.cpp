/*
 * Keeps a listening flag inside the shared recognizer handle and lets four commands set or read
 * it. Start and stop both go through steer, status reads the flag back, and init always ends in an
 * error. Every access runs inside the handle's with, whose own failure is passed on as the
 * command's error.
 */
#include "commands/native_speech/native_speech.hpp"

#include "dispatch/bindings.hpp"

namespace corvane::native_speech {
namespace {

// Writes the word to a held recognizer process, then sets the flag.
std::expected<bool, std::string> steer(RecognizerHandle& recognizer, std::string_view line, bool listening) {
  auto r = recognizer.with([&](NativeSpeechRecognizer& n) -> std::expected<bool, std::string> {
    // With no process held the write is skipped and the flag still changes, so start answers true.
    if (n.process) {
      if (auto written = n.process->write(line); !written)
        return std::unexpected("Failed to send command: " + written.error());
    }
    // Set only after the write, so a failed write leaves the old flag in place.
    n.running = listening;
    return true;
  });
  // Two layers of result: r fails when with itself fails, and *r carries the write error from
  // inside.
  if (!r) return std::unexpected(r.error());
  return *r;
}

}  // namespace

// The empty callable only tests the handle: its error comes first, otherwise the answer is
// kNotAvailable.
std::expected<std::string, std::string> native_speech_init(fw::App&, RecognizerHandle& recognizer) {
  auto r = recognizer.with([](NativeSpeechRecognizer&) {});
  if (!r) return std::unexpected(r.error());
  return std::unexpected(std::string(kNotAvailable));
}

std::expected<bool, std::string> native_speech_start(RecognizerHandle& recognizer) {
  // steer writes the text as given, so the newline has to be part of it.
  return steer(recognizer, "start\n", true);
}

// Answers true for success, not the new flag, which status then reports as false.
std::expected<bool, std::string> native_speech_stop(RecognizerHandle& recognizer) {
  return steer(recognizer, "stop\n", false);
}

std::expected<bool, std::string> native_speech_status(RecognizerHandle& recognizer) {
  auto r = recognizer.with([](NativeSpeechRecognizer& n) { return n.running; });
  if (!r) return std::unexpected(r.error());
  return *r;
}

}  // namespace corvane::native_speech

namespace corvane::commands {

void bind_native_speech(dispatch::Bindings& b) {
  using namespace native_speech;
  using dispatch::app_handle;
  using dispatch::state;
  b.sync("native_speech_init", native_speech_init, app_handle, state<RecognizerHandle>);
  b.sync("native_speech_start", native_speech_start, state<RecognizerHandle>);
  b.sync("native_speech_status", native_speech_status, state<RecognizerHandle>);
  b.sync("native_speech_stop", native_speech_stop, state<RecognizerHandle>);
}

}  // namespace corvane::commands
