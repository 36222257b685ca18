/*
 * Runs chat tasks one at a time per line, apart from the caller that posts them. post queues a
 * task and spawns run when none is going; run takes the oldest task, awaits it, and ends once
 * nothing waits. Each line's state is a shared block with its own mutex, which the run and the
 * reply callback keep alive. A registry holds weak pointers to these blocks, so that the exit can
 * close and count the lines.
 */
#include "commands/twitch_chat/task_line.hpp"

#include <vector>

#include "chat_state.hpp"
#include "fw/runtime.hpp"

namespace corvane::twitch_chat {
namespace {

// Every task line, for the exit's count (the lines are never destroyed).
struct Lines {
  std::mutex mutex;
  std::vector<std::weak_ptr<TaskLine::Shared>> all;
};
Lines& lines() {
  static Lines& l = *new Lines();
  return l;
}

std::vector<std::shared_ptr<TaskLine::Shared>> every_line() {
  std::vector<std::shared_ptr<TaskLine::Shared>> out;
  std::lock_guard lock(lines().mutex);
  for (const auto& weak : lines().all)
    if (auto line = weak.lock()) out.push_back(std::move(line));
  return out;
}

}  // namespace

TaskLine::TaskLine(std::string name, std::size_t limit, std::string noun) : name_(std::move(name)), limit_(limit) {
  shared_->noun = std::move(noun);
  std::lock_guard lock(lines().mutex);
  lines().all.push_back(shared_);
}

bool TaskLine::post(std::string_view viewer, Task task) {
  bool start = false;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return false;
    // The task under way has already left this queue: a limit of 100 allows 100 waiting besides
    // it.
    if (shared_->waiting.size() < limit_) {
      shared_->waiting.push_back(std::move(task));
      start = !std::exchange(shared_->running, true);
      // A moved-from task need not test empty, so it is cleared: one still set below was refused.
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

void TaskLine::answer(std::string text) {
  queue_reply_then(std::move(text), [shared = shared_] {
    std::lock_guard lock(shared->mutex);
    shared->busy = false;
  });
}

boost::asio::awaitable<void> TaskLine::run(std::shared_ptr<Shared> shared) {
  for (;;) {
    Task next;
    {
      std::lock_guard lock(shared->mutex);
      shared->busy = false;
      if (shared->waiting.empty()) {
        // Cleared under the same lock as the empty check, so a post either leaves its task to this
        // run or starts a new one.
        shared->running = false;
        co_return;
      }
      next = std::move(shared->waiting.front());
      shared->waiting.pop_front();
      shared->busy = true;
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

std::vector<std::pair<std::string, std::size_t>> close_task_lines() {
  std::vector<std::pair<std::string, std::size_t>> counts;
  for (const auto& line : every_line()) {
    std::lock_guard lock(line->mutex);
    // Set before the queue is cleared and under one lock, so no post slips in after the count.
    // Three waiting and one busy count as 4.
    line->closed = true;
    // The task under way answers nobody: the chat's queues take nothing now.
    counts.emplace_back(line->noun, line->waiting.size() + (line->busy ? 1 : 0));
    line->waiting.clear();
  }
  return counts;
}

void reopen_task_lines() {
  for (const auto& line : every_line()) {
    std::lock_guard lock(line->mutex);
    line->closed = false;
  }
}

}  // namespace corvane::twitch_chat
