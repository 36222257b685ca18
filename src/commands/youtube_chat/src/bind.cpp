// The YouTube chat commands.
#include "commands/youtube_chat/youtube.hpp"
#include "dispatch/bindings.hpp"

namespace corvane::commands {
namespace {

namespace y = youtube_chat;

boost::asio::awaitable<nlohmann::json> get_settings() { co_return y::get_youtube_settings(); }
// Awaits the outcome of the save, so a refused value or a failed write reaches the caller as this
// command's error.
y::Task<void> save_settings(y::YouTubeSettings settings) {
  co_return co_await y::save_youtube_settings_cmd(std::move(settings)).result();
}
// Adapts the reference supplied by the dispatcher to the pointer the connection code takes, where
// null means no application.
y::Task<bool> connect(fw::App& app) {
  auto connecting = y::connect_youtube_chat(&app);
  co_return co_await std::move(connecting);
}
boost::asio::awaitable<void> set_handle(fw::App& app) {
  auto setting = y::set_youtube_app_handle(&app);
  co_await std::move(setting);
}

}  // namespace

void bind_youtube_chat(dispatch::Bindings& b) {
  using dispatch::app_handle;
  using dispatch::arg;
  // Registers the exit step as a side effect of binding, so this function is meant to run once.
  y::plan_youtube_chat_exit();
  b.async("connect_youtube_chat", connect, app_handle);
  b.async("disconnect_youtube_chat", y::disconnect_youtube_chat);
  b.async("get_youtube_chat_status", y::get_youtube_chat_status);
  b.async("set_youtube_app_handle", set_handle, app_handle);
  // The names are matched to parameters by position. Both are strings, so swapping them would
  // still compile.
  b.async("detect_youtube_live_stream", y::detect_youtube_live_stream, arg<std::string>("apiKey"),
          arg<std::string>("channelId"));
  b.async("get_youtube_settings", get_settings);
  b.async("save_youtube_settings_cmd", save_settings, arg<y::YouTubeSettings>("settings"));
}

}  // namespace corvane::commands
