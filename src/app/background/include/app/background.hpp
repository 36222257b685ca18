#pragma once
// One owner of every thread, loop and long task that can call into the
// application: each registers a stop when it starts, and the exit stops them,
// the last started first, before the application object is destroyed.
//
// Before those stops the exit runs its fixed steps, in phases: every intake
// closed (nothing is taken or started after it), the children ended (by the
// shell), what waits dropped and counted. A module registers its steps once,
// as it is bound, so no start during the run moves them.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::background {

using Stop = std::function<void()>;

// Registers a running activity under `name`; adding a name again replaces its
// stop and keeps its place (the order of first starts). Once the exit has stopped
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

// The exit's phases before the activities stop, in this order.
enum class ExitPhase {
  close_intake,  // no chat line, command, event or request is taken from here on
  drop_waiting,  // what was taken and waits is dropped, counted and said
};

// Registers a fixed step of the exit (once per name; again replaces its step in place).
void at_exit(ExitPhase phase, const std::string& name, Stop step);

// Runs the steps of `phase` in the order they were registered, each once,
// waiting at most `bound` for each; answers the names of those that overran.
// The first call of close_intake marks the exit begun, before any step runs.
std::vector<std::string> run_exit_phase(ExitPhase phase, std::chrono::milliseconds bound);

// Whether the exit has begun (its intake is closed): nothing starts a task,
// a request or a child now; a start refused says kExiting.
bool exiting();
inline constexpr const char* kExiting = "the app is exiting";

// The exit's whole order as it stands now: the intake steps, the children,
// the drops, the clean-up, then the activities, the last started first.
std::vector<std::string> exit_plan();
inline constexpr const char* kEndingChildren = "ending the child processes";
inline constexpr const char* kCleanup = "the resource clean-up";

// A step of the exit that took this long or longer is named in the log with its time.
inline constexpr std::chrono::milliseconds kNoticeableStep{20};

// One timed step of the exit, from construction to end() (or destruction):
// when it took kNoticeableStep or more, the log says
// "⏱️ Exit step took {} ms: {}" with its time and name; with kSaidByDefault
// (the teardown's steps, the end of the exit the streamer waits for) in a
// line the default filter writes.
inline constexpr bool kSaidByDefault = true;
class ExitStep {
 public:
  explicit ExitStep(std::string name, bool said_by_default = false);
  ~ExitStep();
  ExitStep(const ExitStep&) = delete;
  ExitStep& operator=(const ExitStep&) = delete;
  // Ends and logs it (once); answers the time it took.
  std::chrono::milliseconds end();

 private:
  std::string name_;
  std::chrono::steady_clock::time_point start_;
  bool said_by_default_ = false;
  bool ended_ = false;
};

// Forgets every activity and the stopped mark (tests).
void reset();

}  // namespace corvane::background
