/*
 * Keeps one process-wide registry of running activities and exit steps, and runs their stops when
 * the process ends. run_exit_phase runs a phase's steps in registered order; stop_all takes the
 * activity list and runs it backwards. Both take the list out under the mutex and release it
 * before running anything, so a stop may itself call add or remove. run_bounded gives each step a
 * thread of its own and waits for it up to the bound. The exit has two separate marks: exiting()
 * turns true with the close_intake phase, stopped() with stop_all.
 */
#include "app/background.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "log/log.hpp"

namespace corvane::background {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<std::string, Stop>> running;
  bool stopped = false;
  std::vector<std::pair<std::string, Stop>> steps[2];  // by ExitPhase
  // Set by a phase's first run, so a second call answers an empty list and runs nothing.
  bool phase_ran[2] = {false, false};
  std::atomic<bool> exiting{false};
};

Registry& registry() {
  static auto* r = new Registry;  // never destroyed: a late stop may still look
  return *r;
}

}  // namespace

void add(const std::string& name, Stop stop) {
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    // Read under the lock that stop_all holds while it sets the mark and takes the list, so an
    // activity is either in that list or stopped right here, never missed.
    if (!r.stopped) {
      auto it = std::ranges::find_if(r.running, [&](const auto& e) { return e.first == name; });
      if (it != r.running.end()) it->second = std::move(stop);
      else r.running.emplace_back(name, std::move(stop));
      return;
    }
  }
  if (stop) stop();
}

void remove(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Once stop_all has taken the list this finds nothing, and the activity's stop still runs.
  std::erase_if(r.running, [&](const auto& e) { return e.first == name; });
}

namespace {

// Each step on a thread of its own, so that one that hangs costs only its bound.
bool run_bounded(const std::string& name, Stop stop, std::chrono::milliseconds bound) {
  ExitStep step(name);
  // Shared with the thread, because a step that overruns sets the promise after this function has
  // returned.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([stop = std::move(stop), done] {
    // An exception leaving a thread's function would end the process; a step that throws counts as
    // finished.
    try {
      stop();
    } catch (...) {
    }
    done->set_value();
  }).detach();
  // A future taken from a promise does not block when destroyed, unlike one from std::async, so
  // the bound holds.
  return finished.wait_for(bound) == std::future_status::ready;
}

}  // namespace

std::vector<std::string> stop_all(std::chrono::milliseconds bound) {
  auto& r = registry();
  std::vector<std::pair<std::string, Stop>> running;
  {
    std::lock_guard lock(r.mutex);
    r.stopped = true;
    running.swap(r.running);
  }
  std::vector<std::string> overran;
  for (auto it = running.rbegin(); it != running.rend(); ++it) {
    if (!it->second) continue;
    if (!run_bounded("stopping " + it->first, std::move(it->second), bound)) {
      log::shell()->warn("⚠️ {} did not stop within {} ms", it->first, bound.count());
      overran.push_back(it->first);
    }
  }
  return overran;
}

void at_exit(ExitPhase phase, const std::string& name, Stop step) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto& steps = r.steps[std::size_t(phase)];
  auto it = std::ranges::find_if(steps, [&](const auto& e) { return e.first == name; });
  if (it != steps.end()) it->second = std::move(step);
  else steps.emplace_back(name, std::move(step));
}

std::vector<std::string> run_exit_phase(ExitPhase phase, std::chrono::milliseconds bound) {
  auto& r = registry();
  if (phase == ExitPhase::close_intake) r.exiting = true;
  std::vector<std::pair<std::string, Stop>> steps;
  {
    std::lock_guard lock(r.mutex);
    if (std::exchange(r.phase_ran[std::size_t(phase)], true)) return {};
    // Copied rather than swapped out, so exit_plan still lists these steps after the phase has
    // run.
    steps = r.steps[std::size_t(phase)];
  }
  std::vector<std::string> overran;
  for (auto& [name, step] : steps) {
    if (!step) continue;
    if (!run_bounded(name, std::move(step), bound)) {
      log::shell()->warn("⚠️ {} did not finish within {} ms", name, bound.count());
      overran.push_back(name);
    }
  }
  return overran;
}

bool exiting() { return registry().exiting.load(); }

std::vector<std::string> exit_plan() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> plan;
  for (const auto& [name, step] : r.steps[std::size_t(ExitPhase::close_intake)]) plan.push_back(name);
  plan.emplace_back(kEndingChildren);
  for (const auto& [name, step] : r.steps[std::size_t(ExitPhase::drop_waiting)]) plan.push_back(name);
  plan.emplace_back(kCleanup);
  for (auto it = r.running.rbegin(); it != r.running.rend(); ++it) plan.push_back("stopping " + it->first);
  return plan;
}

ExitStep::ExitStep(std::string name, bool said_by_default)
    : name_(std::move(name)), start_(std::chrono::steady_clock::now()), said_by_default_(said_by_default) {}

ExitStep::~ExitStep() { end(); }

std::chrono::milliseconds ExitStep::end() {
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  if (ended_) return took;
  ended_ = true;
  // Whole milliseconds, cut down: 19.9 ms counts as 19 and is not logged, 20 is.
  if (took < kNoticeableStep) return took;
  if (said_by_default_) log::tell(log::shell(), "⏱️ Exit step took {} ms: {}", took.count(), name_);
  else log::shell()->info("⏱️ Exit step took {} ms: {}", took.count(), name_);
  return took;
}

bool stopped() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.stopped;
}

void reset() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.running.clear();
  r.stopped = false;
  for (auto& steps : r.steps) steps.clear();
  r.phase_ran[0] = r.phase_ran[1] = false;
  r.exiting = false;
}

}  // namespace corvane::background
