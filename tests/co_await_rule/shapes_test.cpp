// The co_await operands scripts/check-co-await lets through, run under the
// compiler that builds us: each owning argument is destroyed exactly as often
// as it was made. A shape g++ 12 mishandles makes the counts differ (or trips
// the sanitizers' double free).
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

namespace {

namespace asio = boost::asio;

int made = 0;
int gone = 0;

struct Owned {
  std::string text;
  Owned(const char* t) : text(t) { ++made; }  // NOLINT: a literal converts, as to std::string
  Owned(const Owned& o) : text(o.text) { ++made; }
  Owned(Owned&& o) noexcept : text(std::move(o.text)) { ++made; }
  ~Owned() { ++gone; }
  bool operator<(const Owned& o) const { return text < o.text; }
};

struct Timings {
  Owned keepalive{"keepalive"};
};
Timings& timings() {
  static Timings t;
  return t;
}

asio::awaitable<std::size_t> take(Owned o) { co_return o.text.size(); }
asio::awaitable<std::size_t> take_ref(const Owned& o) { co_return o.text.size(); }

TEST(CoAwaitShapes, ArgumentsTheCheckLeavesAreDestroyedOnce) {
  (void)timings();  // the static is made outside the counts
  struct Shape {
    const char* name;
    asio::awaitable<void> (*run)();
  };
  static Owned named("named");
  static Owned other("other");
  const Shape shapes[] = {
      {"a name", []() -> asio::awaitable<void> { co_await take(named); }},
      {"a moved name", []() -> asio::awaitable<void> {
         Owned local("local");
         co_await take(std::move(local));
       }},
      {"a literal", []() -> asio::awaitable<void> { co_await take("literal"); }},
      {"a member read of a call", []() -> asio::awaitable<void> { co_await take(timings().keepalive); }},
      {"std::min", []() -> asio::awaitable<void> { co_await take(std::min(named, other)); }},
      {"by reference", []() -> asio::awaitable<void> { co_await take_ref(named); }},
      // Both arms of one type: the conditional is a name, and builds nothing.
      // (A name and a literal convert one arm to a temporary, which g++ 12
      // frees twice: the check refuses that shape.)
      {"a conditional of two names", []() -> asio::awaitable<void> {
         const bool first = named.text.size() > 1;
         co_await take(first ? named : other);
       }},
      {"a cast to a reference", []() -> asio::awaitable<void> { co_await take(static_cast<const Owned&>(named)); }},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    asio::io_context io;
    made = gone = 0;
    asio::co_spawn(io, shape.run(), asio::detached);
    io.run();
    EXPECT_EQ(made, gone);
  }
}

}  // namespace
