// An EventSub text frame through the handling, with the outside calls it would
// reach (files, OBS, the bridge, speech) replaced by ones that do nothing.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <string>

#include "commands/eventsub/handling.hpp"

namespace {

using namespace corvane::eventsub;

// Each input is handled as one message, in a coroutine run to its end on an io_context of its own.
// The functions here stand in for the outside calls and finish without waiting for anything, so no
// input depends on a network or a disk through them. They are installed once, before the first
// message, and stay for the whole process.
Task<void> done2(std::string, std::string) { co_return std::expected<void, std::string>{}; }
Task<void> done1(std::string) { co_return std::expected<void, std::string>{}; }
Task<std::string> scene() { co_return std::string("Main"); }
boost::asio::awaitable<void> nothing(std::string, std::string, std::string, std::string) { co_return; }

void quiet_outside() {
  auto& p = outside();
  p.load_tts_reward_configs.install(
      []() -> std::expected<std::vector<corvane::twitch::TTSRewardConfig>, std::string> { return {}; });
  p.load_smart_home_configs.install([] { return std::vector<corvane::settings::SmartHomeConfigPersisted>{}; });
  p.load_scene_switch_configs.install([] { return std::vector<corvane::settings::SceneSwitchConfigPersisted>{}; });
  p.hue_activate_scene_saved.install(done2);
  p.obs_get_current_scene.install(scene);
  p.obs_set_current_scene.install(done1);
  p.add_incoming_raid.install([](std::string, std::string, std::uint32_t) { return corvane::storage::pending_write{}; });
  p.fulfil_redemption.install(nothing);
}

// Taking the text by value keeps it in the coroutine's frame, as it first runs after the call that
// made it has returned.
boost::asio::awaitable<void> handle(std::string text) {
  auto t = eventsub_handle_message(std::move(text));
  (void)co_await std::move(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A static's initializer runs once, so later inputs skip the installing.
  static const bool ready = (quiet_outside(), true);
  (void)ready;
  boost::asio::io_context io;
  // This only queues the coroutine; run() below carries it out and returns when no work is left.
  // An exception leaving it is dropped by detached.
  boost::asio::co_spawn(io, handle(std::string(reinterpret_cast<const char*>(data), size)), boost::asio::detached);
  io.run();
  return 0;
}
