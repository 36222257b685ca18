#pragma once
// An in-process channel with many receivers. It keeps the newest `capacity`
// items; a receiver that fell further behind is told how many it missed and
// goes on with the oldest item still kept. It closes when its last sender is
// gone; receivers then take what is still queued and see the close.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::twitch_chat {

template <class T>
class Broadcast {
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  struct Shared {
    explicit Shared(std::size_t c) : capacity(c) {}
    std::mutex mutex;
    std::deque<T> items;
    std::uint64_t next = 0;  // sequence number of the next item sent
    std::size_t capacity;
    int senders = 0;
    std::vector<std::weak_ptr<Signal>> waiters;

    void wake_all() {
      std::vector<std::shared_ptr<Signal>> live;
      {
        std::lock_guard lock(mutex);
        for (auto it = waiters.begin(); it != waiters.end();) {
          if (auto s = it->lock()) {
            live.push_back(std::move(s));
            ++it;
          } else {
            it = waiters.erase(it);
          }
        }
      }
      for (auto& s : live) s->try_send(boost::system::error_code{});
    }
  };

 public:
  struct Received {
    enum Kind { Item, Lagged, Closed } kind = Closed;
    T item{};
    std::uint64_t missed = 0;
  };

  class Receiver {
   public:
    boost::asio::awaitable<Received> receive() {
      for (;;) {
        {
          std::lock_guard lock(shared_->mutex);
          const std::uint64_t oldest = shared_->next - shared_->items.size();
          if (position_ < oldest) {
            Received r{Received::Lagged, T{}, oldest - position_};
            position_ = oldest;
            co_return r;
          }
          if (position_ < shared_->next) {
            Received r{Received::Item, shared_->items[static_cast<std::size_t>(position_ - oldest)], 0};
            ++position_;
            co_return r;
          }
          if (shared_->senders == 0) co_return Received{};
        }
        co_await signal_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
      }
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<Shared> shared, boost::asio::any_io_executor executor)
        : shared_(std::move(shared)), signal_(std::make_shared<Signal>(executor, 1)) {
      std::lock_guard lock(shared_->mutex);
      position_ = shared_->next;
      shared_->waiters.push_back(signal_);
    }
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Signal> signal_;
    std::uint64_t position_ = 0;
  };

  class Sender {
   public:
    Sender(const Sender& o) : shared_(o.shared_) { add(); }
    Sender(Sender&& o) noexcept : shared_(std::move(o.shared_)) {}
    Sender& operator=(Sender o) {
      std::swap(shared_, o.shared_);
      return *this;
    }
    ~Sender() {
      if (!shared_) return;
      bool last;
      {
        std::lock_guard lock(shared_->mutex);
        last = --shared_->senders == 0;
      }
      if (last) shared_->wake_all();
    }

    // Never waits: a full channel drops its oldest item.
    void send(T item) {
      {
        std::lock_guard lock(shared_->mutex);
        shared_->items.push_back(std::move(item));
        ++shared_->next;
        if (shared_->items.size() > shared_->capacity) shared_->items.pop_front();
      }
      shared_->wake_all();
    }

    // A receiver that sees the items sent from now on.
    Receiver subscribe(boost::asio::any_io_executor executor) const { return Receiver(shared_, std::move(executor)); }

   private:
    friend class Broadcast;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { add(); }
    void add() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
    std::shared_ptr<Shared> shared_;
  };

  static Sender open(std::size_t capacity) { return Sender(std::make_shared<Shared>(capacity)); }
};

}  // namespace corvane::twitch_chat
