#include "app/background.hpp"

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
    if (!r.stopped) {
      std::erase_if(r.running, [&](const auto& e) { return e.first == name; });
      r.running.emplace_back(name, std::move(stop));
      return;
    }
  }
  if (stop) stop();
}

void remove(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.running, [&](const auto& e) { return e.first == name; });
}

std::vector<std::string> stop_all(std::chrono::milliseconds bound) {
  auto& r = registry();
  std::vector<std::pair<std::string, Stop>> running;
  {
    std::lock_guard lock(r.mutex);
    r.stopped = true;
    running.swap(r.running);
  }
  auto log = log::shell();
  std::vector<std::string> overran;
  for (auto it = running.rbegin(); it != running.rend(); ++it) {
    if (!it->second) continue;
    ExitStep step("stopping " + it->first);
    // Each stop on a thread of its own, so that one that hangs costs only its bound.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([stop = std::move(it->second), done] {
      try {
        stop();
      } catch (...) {
      }
      done->set_value();
    }).detach();
    if (finished.wait_for(bound) != std::future_status::ready) {
      log->warn("⚠️ {} did not stop within {} ms", it->first, bound.count());
      overran.push_back(it->first);
    }
  }
  return overran;
}

ExitStep::ExitStep(std::string name) : name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}

ExitStep::~ExitStep() { end(); }

std::chrono::milliseconds ExitStep::end() {
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  if (ended_) return took;
  ended_ = true;
  if (took >= kNoticeableStep) log::shell()->info("⏱️ Exit step took {} ms: {}", took.count(), name_);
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
}

}  // namespace corvane::background
