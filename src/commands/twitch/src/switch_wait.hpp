#pragma once
// A wait that another task can end early: the processor waits out a timed
// switch on it, and a skip or chaos mode ends it when they take the switch
// away. The timer lives on a strand, so its wait and its cancel never race.
#include <chrono>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fw/runtime.hpp"

namespace corvane::twitch {

class InterruptibleWait : public std::enable_shared_from_this<InterruptibleWait> {
 public:
  static std::shared_ptr<InterruptibleWait> create() {
    return std::shared_ptr<InterruptibleWait>(new InterruptibleWait());
  }

  // Ends after `length`, or at once when interrupted before or during it.
  boost::asio::awaitable<void> wait(std::chrono::milliseconds length) {
    namespace asio = boost::asio;
    auto body = [](std::shared_ptr<InterruptibleWait> self, std::chrono::milliseconds d) -> asio::awaitable<void> {
      if (self->interrupted_) co_return;
      self->timer_.expires_after(d);
      boost::system::error_code ec;
      co_await self->timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    };
    auto task = asio::co_spawn(strand_, body(shared_from_this(), length), asio::use_awaitable);
    co_await std::move(task);
  }

  void interrupt() {
    boost::asio::post(strand_, [self = shared_from_this()] {
      self->interrupted_ = true;
      self->timer_.cancel();
    });
  }

 private:
  InterruptibleWait()
      : strand_(boost::asio::make_strand(fw::Runtime::global().executor())), timer_(strand_) {}

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::steady_timer timer_;
  bool interrupted_ = false;  // touched on the strand only
};

}  // namespace corvane::twitch
