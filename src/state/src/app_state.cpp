#include "state/app_state.hpp"

#include <chrono>

namespace corvane {

std::shared_ptr<AppState> AppState::create() { return std::make_shared<AppState>(); }

NativeSpeechRecognizer::~NativeSpeechRecognizer() { native_speech_shutdown(*this); }

void native_speech_shutdown(NativeSpeechRecognizer& recognizer) {
  if (!recognizer.process) return;
  auto& child = *recognizer.process;
  (void)child.write("quit\n");  // interrupted writes are repeated inside; other errors end the writing
  // The quit line gets a moment to be read before the child is ended: killing
  // it at once would race the line it was just sent.
  child.close_stdin();
  if (!child.wait_for(std::chrono::milliseconds(500))) {
    (void)child.terminate();
    (void)child.wait();
  }
  recognizer.process.reset();
}

}  // namespace corvane
