#pragma once
// Seams for tests of the text-to-speech module (and of the features that
// queue into it): the clock, the processor's pause, a fresh state.
#include <chrono>
#include <functional>

namespace corvane::tts::testing {

// Forgets the queue, settings (back to the defaults, file not yet read),
// counters, history and the speaking flag; waits for a running processor to end first.
void reset_tts_state();
// The clock that stamps completed_at; nullptr: the system clock.
void set_tts_clock(std::function<std::chrono::system_clock::time_point()> now);
// What the processor does between items (300 ms of sleep); nullptr: that sleep.
void set_processor_pause(std::function<void(std::chrono::milliseconds)> pause);
// Called by the processor once it has found the queue empty and let go of it.
void set_processor_empty_hook(std::function<void()> hook);
// Waits until no processor runs; false when one still runs after `limit`.
bool wait_processor_stopped(std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace corvane::tts::testing
