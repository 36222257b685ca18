#include "net/resolve.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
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
    try {
      std::thread([handoff, lookup = std::move(lookup), host = std::move(host), service = std::move(service)] {
        Resolution answer = lookup(host, service);
        std::lock_guard lock(handoff->mutex);
        if (handoff->deliver) {
          handoff->deliver(std::move(answer));
          handoff->deliver = nullptr;
        }
      }).detach();
    } catch (const std::system_error& e) {
      auto deliver = std::move(handoff->deliver);
      handoff->deliver = nullptr;
      if (deliver) deliver(std::unexpected(error_code(e.code())));
    }
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(Resolution)>(
      std::move(initiate), asio::use_awaitable, std::move(host), std::move(service), deadline, std::move(lookup));
}

}  // namespace corvane::net
