/*
 * Exercises a library that is opened at the first look-up, using the system's math library as a
 * real one. The cases cover falling back through a list of file names, errors that name what was
 * missing, and first look-ups racing on several threads.
 */
#include "fw/platform/library.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using fw::platform::LazyLibrary;

// The error text of looking up `name`; empty when the look-up succeeds.
std::string error_of(LazyLibrary& library, const char* name) {
  try {
    library.symbol(name);
    return {};
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

TEST(LazyLibrary, FallsBackToTheNextFileAndAnswersTheFirstCall) {
  // The first name can't be opened, so the look-up has to go on to the second.
  LazyLibrary math({"/nonexistent/libm-missing.so", "libm.so.6"});
  auto* cosine = math.function<double(double)>("cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
}

TEST(LazyLibrary, MissingLibraryOrSymbolIsAnErrorNamingIt) {
  LazyLibrary none({"libcorvane-no-such-library.so.9"});
  const std::string missing = error_of(none, "f");
  EXPECT_NE(missing.find("libcorvane-no-such-library.so.9"), std::string::npos) << missing;
  // A failed open is remembered, not retried into a different answer.
  EXPECT_THROW(none.symbol("f"), std::runtime_error);

  LazyLibrary math({"libm.so.6"});
  // A missing symbol must not spoil the opened library, which the look-up of sin below proves.
  const std::string no_symbol = error_of(math, "corvane_no_such_symbol");
  EXPECT_NE(no_symbol.find("corvane_no_such_symbol"), std::string::npos) << no_symbol;
  EXPECT_NE(math.symbol("sin"), nullptr);  // the library itself stays usable
}

TEST(LazyLibrary, ConcurrentFirstCallsOpenItOnce) {
  LazyLibrary math({"libm.so.6"});
  std::vector<void*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes a slot of its own in a vector that no longer grows, so no lock is needed; i
  // is copied because the loop changes it.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = math.symbol("cos"); });
  for (auto& t : threads) t.join();
  for (void* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_NE(seen[0], nullptr);
}

}  // namespace
