#pragma once
// Work the chat listener hands off so it never waits: tasks run one at a time
// in the order they were posted, on the runtime, beside the listener.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace corvane::twitch_chat {

class TaskLine {
 public:
  using Task = std::function<boost::asio::awaitable<void>()>;

  // `name` goes into the log line and the refusal of a dropped request,
  // `noun` (one task, "song request") into the exit's line of what it dropped.
  TaskLine(std::string name, std::size_t limit, std::string noun);

  // False when `limit` tasks already wait: the request of `viewer` is then
  // dropped with a log line, and the viewer gets a short refusal in chat.
  // Once the exit has dropped what waited, nothing is taken.
  bool post(std::string_view viewer, Task task);

  // The task under way's reply to its viewer: queued, and the task counted as
  // answered, in one step with the exit's count, which then counts the reply
  // or the request, never both.
  void answer(std::string text);

  struct Shared {
    std::mutex mutex;
    std::deque<Task> waiting;
    bool running = false;
    bool busy = false;    // a task is under way
    bool closed = false;  // the exit dropped what waited
    std::string noun;
  };

 private:
  static boost::asio::awaitable<void> run(std::shared_ptr<Shared> shared);

  std::string name_;
  std::size_t limit_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace corvane::twitch_chat
