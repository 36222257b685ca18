/*
 * Tests that a blocking host lookup can be awaited with a deadline, whatever the lookup itself
 * does. resolve_within runs one resolve on its own io_context until it completes and returns the
 * answer or error; the lookup passed in plays the resolver and may answer, fail or block.
 * HungLookup blocks on a shared future and must be released with finish() before it goes out of
 * scope, as its callable still points into it. The count of lookup threads spans the process, so a
 * lookup left hanging by one test would show up in another's counts.
 */
#include "net/resolve.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <optional>

#include "support/eventually.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using corvane::net::BlockingLookup;
using corvane::net::Resolution;
using corvane::net::Resolved;
using Clock = std::chrono::steady_clock;

// A lookup that does not return until the test lets it, and says when its
// thread has let go of it.
struct HungLookup {
  std::promise<void> release;
  // Must be declared after release, whose future it takes while the members are initialized.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> gone;

  // Call it once for each object: a second Done would set gone again, and that throws out of a
  // destructor. Copies of the callable share one Done, so gone is set when the last copy dies,
  // which may be after the lookup has returned.
  BlockingLookup lookup() {
    struct Done {
      std::promise<void>* gone;
      ~Done() { gone->set_value(); }
    };
    auto done = std::make_shared<Done>(&gone);
    return [released = released, done](const std::string&, const std::string&) -> Resolution {
      released.wait();
      return Resolved::create(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 1), "late", "1");
    };
  }
  // Lets the lookup return and waits until its thread holds nothing of it.
  void finish() {
    auto ended = gone.get_future();
    release.set_value();
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  }
};

Resolution resolve_within(BlockingLookup lookup, Clock::duration within, std::string host = "chat.example.test") {
  asio::io_context io;
  std::optional<Resolution> got;
  asio::co_spawn(asio::make_strand(io),
                 corvane::net::resolve(std::move(host), "6697", Clock::now() + within, std::move(lookup)),
                 [&](std::exception_ptr, Resolution r) { got = std::move(r); });
  io.run();
  // Throws if the coroutine did not complete, as got is then empty.
  return got.value();
}

TEST(Resolve, ALookupThatNeverReturnsEndsAtTheDeadline) {
  HungLookup hung;
  const auto start = Clock::now();
  const auto got = resolve_within(hung.lookup(), 200ms);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), asio::error::timed_out);
  // start is taken before the deadline is worked out, so took cannot fall short of 200ms unless
  // resolve ends early.
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 2s);
  hung.finish();  // the late answer is dropped
}

TEST(Resolve, TheLookupsAnswerOrErrorIsHandedBack) {
  const auto endpoint = asio::ip::tcp::endpoint(asio::ip::make_address("192.0.2.7"), 6697);
  const auto got = resolve_within(
      [&](const std::string& host, const std::string& service) -> Resolution {
        return Resolved::create(endpoint, host, service);
      },
      10s);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->begin()->endpoint(), endpoint);
  EXPECT_EQ(got->begin()->host_name(), "chat.example.test");

  const auto failed = resolve_within(
      [](const std::string&, const std::string&) -> Resolution { return std::unexpected(asio::error::host_not_found); },
      10s);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), asio::error::host_not_found);
}

TEST(Resolve, ALookupThatOutlivesItsExecutorIsDroppedWhenItReturns) {
  HungLookup hung;
  {
    // The hour's deadline cannot pass here, so after 50ms the context is destroyed with the
    // coroutine still waiting; finish() then lets the lookup return to an executor that is gone.
    asio::io_context io;
    asio::co_spawn(asio::make_strand(io),
                   corvane::net::resolve("chat.example.test", "6697", Clock::now() + 1h, hung.lookup()),
                   [](std::exception_ptr, Resolution) { ADD_FAILURE() << "completed after its context was gone"; });
    io.run_for(50ms);
  }
  hung.finish();
}

// A reconnect loop against a resolver that hangs: every attempt ends at its
// deadline, and the hung lookups hold a bounded number of threads.
TEST(Resolve, AHungResolverOnAReconnectLoopHoldsABoundedNumberOfThreads) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> entered = 0;
  BlockingLookup hung = [released, &entered](const std::string&, const std::string&) -> Resolution {
    ++entered;
    released.wait();
    return std::unexpected(asio::error::host_not_found);
  };
  // Three times as many attempts as threads, so the later ones must time out without a thread to
  // run their lookup.
  constexpr std::size_t kAttempts = 3 * corvane::net::kLookupThreads;
  for (std::size_t i = 0; i < kAttempts; ++i) {
    const auto got = resolve_within(hung, 20ms);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), asio::error::timed_out);
    EXPECT_LE(corvane::net::lookup_threads(), corvane::net::kLookupThreads);
  }
  EXPECT_LE(entered.load(), static_cast<int>(corvane::net::kLookupThreads));
  release.set_value();
  // Freed, the threads drop the lookups nobody waits for and end.
  EXPECT_TRUE(corvane::testing::eventually([] { return corvane::net::lookup_threads() == 0; }));
  // Still within the bound after the release, so the abandoned lookups were dropped without being
  // started.
  EXPECT_LE(entered.load(), static_cast<int>(corvane::net::kLookupThreads));
  // And a lookup after them runs again.
  const auto endpoint = asio::ip::tcp::endpoint(asio::ip::make_address("192.0.2.7"), 6697);
  const auto answered = resolve_within(
      [&](const std::string& host, const std::string& service) -> Resolution {
        return Resolved::create(endpoint, host, service);
      },
      10s);
  EXPECT_TRUE(answered.has_value());
}

TEST(Resolve, TheSystemLookupByDefault) {
  const auto got = resolve_within(corvane::net::system_lookup, 10s, "127.0.0.1");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->begin()->endpoint(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 6697));
}

}  // namespace
