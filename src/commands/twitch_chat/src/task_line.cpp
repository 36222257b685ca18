#include "commands/twitch_chat/task_line.hpp"

#include "chat_state.hpp"
#include "fw/runtime.hpp"

namespace corvane::twitch_chat {

TaskLine::TaskLine(std::string name, std::size_t limit) : name_(std::move(name)), limit_(limit) {}

bool TaskLine::post(std::string_view viewer, Task task) {
  bool start = false;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->waiting.size() < limit_) {
      shared_->waiting.push_back(std::move(task));
      start = !std::exchange(shared_->running, true);
      task = nullptr;
    }
  }
  if (task) {
    print("⚠️ [Chat] {} queue full ({} waiting), request dropped from {}", name_, limit_, viewer);
    say(fmt::format("@{} {} queue is full, try again later", viewer, name_));
    return false;
  }
  if (start) fw::Runtime::global().spawn(run(shared_));
  return true;
}

boost::asio::awaitable<void> TaskLine::run(std::shared_ptr<Shared> shared) {
  for (;;) {
    Task next;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->waiting.empty()) {
        shared->running = false;
        co_return;
      }
      next = std::move(shared->waiting.front());
      shared->waiting.pop_front();
    }
    // A task that throws must not stop the line.
    try {
      auto step = next();
      co_await std::move(step);
    } catch (const std::exception& e) {
      chat_log()->error("[Chat] queued chat task failed: {}", e.what());
    }
  }
}

}  // namespace corvane::twitch_chat
