// The shell's own commands through the real dispatcher.
#include <gtest/gtest.h>

#include <atomic>

#include "app/late_hooks.hpp"
#include "invoke_helpers.hpp"

namespace corvane::commands {
// Calls the commands that bind_lib registers by name through a dispatcher and compares each reply,
// whose value holds either the result or the error text. One test expects the answers given while
// no late hook is installed; another installs hooks and expects the same commands to follow them.
// The hooks are process-wide and not part of a dispatcher, so the test that installs them must
// also remove them.
void bind_lib(dispatch::Bindings&);
}

namespace corvane::testing {
namespace {

// Each call builds new bindings and an empty state registry, so nothing kept there passes from one
// test to another.
dispatch::Dispatcher lib_dispatcher() {
  auto b = std::make_shared<dispatch::Bindings>();
  commands::bind_lib(*b);
  return make_dispatcher(b);
}

TEST(LibCommands, Greet) {
  auto d = lib_dispatcher();
  EXPECT_EQ(call(d, "greet", {{"name", "Ada"}}).value, "Hello, Ada! Welcome to Vessrin Pro!");
  // An empty name is a valid argument; only a missing one or one of the wrong type is refused.
  EXPECT_EQ(call(d, "greet", {{"name", ""}}).value, "Hello, ! Welcome to Vessrin Pro!");
  auto missing = call(d, "greet");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "invalid args `name` for command `greet`: command greet missing required key name");
  auto number = call(d, "greet", {{"name", 5}});
  EXPECT_FALSE(number.ok);
  // Only the start is compared, which leaves the wording after "invalid type: " open.
  EXPECT_TRUE(number.value.get<std::string>().starts_with("invalid args `name` for command `greet`: invalid type: "))
      << number.value;
}

TEST(LibCommands, ConstantsAndDefaultsOfLaterSubsystems) {
  auto d = lib_dispatcher();
  // With no hook installed the address commands still succeed, the running flags read false,
  // stopping the scheduler answers null, and the saved settings are the defaults.
  const std::pair<const char*, nlohmann::json> cases[] = {
      {"get_app_version", "1.0.1"},
      {"get_compute_backend", "CPU"},
      {"get_overlay_server_url", "http://localhost:9876/overlay"},
      {"get_chat_overlay_url", "http://localhost:9876/chat"},
      {"get_task_overlay_url", "http://localhost:9876/tasks"},
      {"get_music_overlay_url", "http://localhost:9876/music"},
      {"is_spotify_configured", false},
      {"is_auto_raid_running", false},
      {"is_background_polling_active", false},
      {"is_mouse_tracking_active", false},
      {"is_ptt_registered", false},
      {"is_subtitle_mode_active", false},
      {"stop_auto_raid_scheduler", nullptr},
      {"get_scene_switch_chaos_mode_setting", false},
      {"get_saved_settings", late_hooks::default_persisted_settings()},
  };
  for (const auto& [name, want] : cases) {
    // Unrelated members change nothing for commands without arguments.
    auto r = call(d, name, {{"name", 1}, {"x", nullptr}});
    EXPECT_TRUE(r.ok) << name;
    EXPECT_EQ(r.value, want) << name;
  }
}

TEST(LibCommands, ReadTheValuesTheirOwnersInstall) {
  auto& n = late_hooks::get();
  // Atomic, so the hooks may run on another thread than the one that checks the values.
  std::atomic<int> overlay_starts = 0;
  std::atomic<bool> raid_running = true;
  n.overlay_server_ready.install([&]() -> std::expected<void, std::string> {
    ++overlay_starts;
    return {};
  });
  // Both raid hooks share raid_running, so the effect of the stop command can be seen through the
  // command that reads it.
  n.auto_raid_running.install([&] { return raid_running.load(); });
  n.clear_auto_raid_running.install([&] { raid_running = false; });
  n.load_settings.install([]() -> std::expected<nlohmann::json, std::string> {
    return std::unexpected("Failed to parse settings: expected value at line 1 column 1");
  });
  auto d = lib_dispatcher();
  call(d, "get_overlay_server_url");
  call(d, "get_chat_overlay_url");
  call(d, "get_task_overlay_url");
  call(d, "get_music_overlay_url");
  // One check for each of the four address commands: the server is asked every time, not once for
  // all.
  EXPECT_EQ(overlay_starts, 4);
  // A server that could not take its port hands out no address.
  n.overlay_server_ready.install(
      []() -> std::expected<void, std::string> { return std::unexpected("The overlay server is not running: port 9876 ..."); });
  // The second install has replaced the counting hook. Its error must reach each caller word for
  // word as a failed reply.
  for (const char* name : {"get_overlay_server_url", "get_chat_overlay_url", "get_task_overlay_url", "get_music_overlay_url"}) {
    auto refused = call(d, name);
    EXPECT_FALSE(refused.ok) << name;
    EXPECT_EQ(refused.value, "The overlay server is not running: port 9876 ...") << name;
  }
  EXPECT_EQ(call(d, "is_auto_raid_running").value, true);
  call(d, "stop_auto_raid_scheduler");
  EXPECT_EQ(call(d, "is_auto_raid_running").value, false);
  auto settings = call(d, "get_saved_settings");
  EXPECT_FALSE(settings.ok);
  EXPECT_EQ(settings.value, "Failed to parse settings: expected value at line 1 column 1");
  // The same failed load is an error for get_saved_settings, but this command falls back to false.
  EXPECT_EQ(call(d, "get_scene_switch_chaos_mode_setting").value, false);
  n.load_settings.install([]() -> std::expected<nlohmann::json, std::string> {
    auto s = late_hooks::default_persisted_settings();
    // Starting from the defaults, only this member differs, so the true below can come from
    // nowhere else. The dispatcher is the same one as before, which shows that the settings are
    // loaded again on each call.
    s["scene_switch_chaos_mode"] = true;
    return s;
  });
  EXPECT_EQ(call(d, "get_scene_switch_chaos_mode_setting").value, true);
  // Some of these hooks refer to this function's locals and must not outlive them. The test of the
  // defaults also relies on finding no hook installed.
  n.overlay_server_ready.reset();
  n.auto_raid_running.reset();
  n.clear_auto_raid_running.reset();
  n.load_settings.reset();
}

}  // namespace
}  // namespace corvane::testing
