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

  // `name` goes into the log line and the refusal of a dropped request.
  TaskLine(std::string name, std::size_t limit);

  // False when `limit` tasks already wait: the request of `viewer` is then
  // dropped with a log line, and the viewer gets a short refusal in chat.
  bool post(std::string_view viewer, Task task);

 private:
  struct Shared {
    std::mutex mutex;
    std::deque<Task> waiting;
    bool running = false;
  };
  static boost::asio::awaitable<void> run(std::shared_ptr<Shared> shared);

  std::string name_;
  std::size_t limit_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace corvane::twitch_chat
