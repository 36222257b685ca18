#include "net/resolve.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace corvane::net {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// What the lookup's thread shares with the waiting side. `deliver` is set
// while the answer is still wanted; it is all that ties the thread to the
// caller's executor, and it is dropped under the lock, so a late thread can
// neither post to an executor that is gone nor destroy anything of it.
struct Handoff {
  std::mutex mutex;
  std::function<void(Resolution)> deliver;

  void abandon() {
    std::function<void(Resolution)> dropped;
    std::lock_guard lock(mutex);
    dropped = std::move(deliver);
    deliver = nullptr;
  }
  bool abandoned() {
    std::lock_guard lock(mutex);
    return !deliver;
  }
  void hand(Resolution answer) {
    std::lock_guard lock(mutex);
    if (deliver) {
      deliver(std::move(answer));
      deliver = nullptr;
    }
  }
};

struct Lookup {
  std::shared_ptr<Handoff> handoff;
  BlockingLookup lookup;
  std::string host;
  std::string service;
};

// The lookups' threads: started as lookups come, at most kLookupThreads, each
// taking the waiting lookups in turn and ending when none is left. A lookup
// whose caller stopped waiting is dropped unrun. Never destroyed: a hung
// thread may outlive every other part of the program.
class Lookups {
 public:
  static Lookups& global() {
    static auto* lookups = new Lookups;
    return *lookups;
  }

  // Queues the lookup; false when no thread could be started for it.
  bool submit(Lookup lookup) {
    std::lock_guard lock(mutex_);
    std::erase_if(waiting_, [](const Lookup& l) { return l.handoff->abandoned(); });
    waiting_.push_back(std::move(lookup));
    if (running_ >= kLookupThreads) return true;
    try {
      std::thread([this] { run(); }).detach();
      ++running_;
      return true;
    } catch (const std::system_error&) {
      if (running_ > 0) return true;  // a running thread will take it
      waiting_.pop_back();
      return false;
    }
  }

  std::size_t threads() {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  void run() {
    for (;;) {
      Lookup next;
      {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
          --running_;
          return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
      }
      if (next.handoff->abandoned()) continue;
      next.handoff->hand(next.lookup(next.host, next.service));
    }
  }

  std::mutex mutex_;
  std::deque<Lookup> waiting_;
  std::size_t running_ = 0;
};

// Cuts every waiting lookup off from its execution context when the context
// shuts down, before the strands and timers the waiting side uses.
class Waiting final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit Waiting(asio::execution_context& context) : service(context) {}

  void add(const std::shared_ptr<Handoff>& handoff) {
    std::lock_guard lock(mutex_);
    std::erase_if(handoffs_, [](const std::weak_ptr<Handoff>& h) { return h.expired(); });
    handoffs_.push_back(handoff);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Handoff>> handoffs;
    {
      std::lock_guard lock(mutex_);
      handoffs.swap(handoffs_);
    }
    for (auto& weak : handoffs)
      if (auto handoff = weak.lock()) handoff->abandon();
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<Handoff>> handoffs_;
};

// The waiting side, on the caller's executor only: the deadline, and the
// answer once it has come.
template <class Handler>
struct Waiter {
  Waiter(const asio::any_io_executor& ex, std::chrono::steady_clock::time_point deadline, Handler h)
      : timer(ex, deadline), handler(std::move(h)) {}
  asio::steady_timer timer;
  Handler handler;
  std::optional<Resolution> answer;
};

}  // namespace

std::size_t lookup_threads() { return Lookups::global().threads(); }

Resolution system_lookup(const std::string& host, const std::string& service) {
  asio::io_context context;
  asio::ip::tcp::resolver resolver(context);
  error_code ec;
  auto results = resolver.resolve(host, service, ec);
  if (ec) return std::unexpected(ec);
  return results;
}

asio::awaitable<Resolution> resolve(std::string host, std::string service,
                                    std::chrono::steady_clock::time_point deadline, BlockingLookup lookup) {
  auto initiate = [](auto handler, std::string host, std::string service,
                     std::chrono::steady_clock::time_point deadline, BlockingLookup lookup) {
    using H = decltype(handler);
    const asio::any_io_executor ex = asio::get_associated_executor(handler);
    auto waiter = std::make_shared<Waiter<H>>(ex, deadline, std::move(handler));
    auto handoff = std::make_shared<Handoff>();
    asio::use_service<Waiting>(asio::query(ex, asio::execution::context)).add(handoff);
    handoff->deliver = [ex, waiter](Resolution answer) {
      asio::post(ex, [waiter, answer = std::move(answer)]() mutable {
        if (waiter->answer) return;
        waiter->answer = std::move(answer);
        waiter->timer.cancel();
      });
    };
    // Whichever comes first, the answer or the deadline, ends the wait.
    waiter->timer.async_wait([waiter, handoff](error_code) {
      handoff->abandon();
      Resolution result = waiter->answer ? std::move(*waiter->answer)
                                         : Resolution(std::unexpected(error_code(asio::error::timed_out)));
      std::move(waiter->handler)(std::move(result));
    });
    if (!lookup) lookup = system_lookup;
    if (!Lookups::global().submit(Lookup{handoff, std::move(lookup), std::move(host), std::move(service)}))
      handoff->hand(std::unexpected(error_code(std::make_error_code(std::errc::resource_unavailable_try_again))));
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(Resolution)>(
      std::move(initiate), asio::use_awaitable, std::move(host), std::move(service), deadline, std::move(lookup));
}

}  // namespace corvane::net
