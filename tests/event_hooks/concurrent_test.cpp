// Two saves of event_hooks.json at once keep both hooks: the change holds the
// file's lock from its read to its queueing.
#include <gtest/gtest.h>

#include "commands/event_hooks/event_hooks.hpp"
#include "support/concurrent_changes.hpp"
#include "support/temp_home.hpp"

namespace corvane::testing {
namespace {

using EventHooksConcurrently = TempHome;

TEST_F(EventHooksConcurrently, TwoSavesAtOnceKeepBothHooks) {
  auto save = [](std::string id) {
    event_hooks::EventHook hook;
    hook.id = id;
    hook.name = "hook " + id;
    return [hook] { storage::hand_over(event_hooks::save_event_hook(hook).write); };
  };
  ASSERT_TRUE(run_interleaved(save("a"), save("b")));
  ASSERT_TRUE(storage::drain_writes().empty());
  auto hooks = event_hooks::get_event_hooks();
  ASSERT_TRUE(hooks) << hooks.error();
  ASSERT_EQ(hooks->hooks.size(), 2u);
}

}  // namespace
}  // namespace corvane::testing
