#pragma once
// One owner of every thread, loop and long task that can call into the
// application: each registers a stop when it starts, and the exit stops them,
// the last started first, before the application object is destroyed.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::background {

using Stop = std::function<void()>;

// Registers a running activity under `name`; adding a name again replaces its
// stop and moves it to the end (it started last). Once the exit has stopped
// everything, a new activity's stop runs at once, on the caller's thread: call
// it without holding a lock that the stop takes.
void add(const std::string& name, Stop stop);

// The activity ended by itself.
void remove(const std::string& name);

// Stops every registered activity, the last added first, waiting at most
// `bound` for each. Answers the names of the stops that did not return within
// their bound (still running on a thread of their own).
std::vector<std::string> stop_all(std::chrono::milliseconds bound);

// Whether stop_all has run (the process is exiting).
bool stopped();

// A step of the exit that took this long or longer is named in the log with its time.
inline constexpr std::chrono::milliseconds kNoticeableStep{20};

// One timed step of the exit, from construction to end() (or destruction):
// when it took kNoticeableStep or more, the log says
// "⏱️ Exit step took {} ms: {}" with its time and name.
class ExitStep {
 public:
  explicit ExitStep(std::string name);
  ~ExitStep();
  ExitStep(const ExitStep&) = delete;
  ExitStep& operator=(const ExitStep&) = delete;
  // Ends and logs it (once); answers the time it took.
  std::chrono::milliseconds end();

 private:
  std::string name_;
  std::chrono::steady_clock::time_point start_;
  bool ended_ = false;
};

// Forgets every activity and the stopped mark (tests).
void reset();

}  // namespace corvane::background
