// The chat store's commands, its hand-over from the Twitch chat reader and
// the overlay's "/chat/state" source.
#include "commands/chat/chat.hpp"
#include "commands/overlay_server/sources.hpp"
#include "commands/twitch_chat/hooks.hpp"
#include "dispatch/bindings.hpp"
#include "fw/runtime.hpp"

namespace corvane::commands {
namespace {

// Binds command names to the chat module's functions and installs two of them as hooks, so
// commands, the Twitch reader and the overlay all work on the same store and settings. open_popout
// only gives a synchronous call the awaitable form that b.async is handed.
boost::asio::awaitable<std::expected<void, std::string>> open_popout(fw::App& app) {
  co_return chat::open_chat_popout(app);
}

}  // namespace

void bind_chat(dispatch::Bindings& b) {
  using dispatch::arg;
  b.sync("get_chat_messages", chat::get_chat_messages, arg<std::optional<std::uint64_t>>("limit"));
  b.sync("clear_chat_messages", chat::clear_chat_messages);
  b.sync("get_chat_settings", chat::get_chat_settings);
  b.sync("save_chat_settings", chat::save_chat_settings, arg<chat::ChatSettings>("settings"));
  b.sync("get_chat_overlay_data", chat::get_chat_overlay_data);
  b.async("open_chat_popout", open_popout, dispatch::app_handle);

  twitch_chat::hooks().deliver_chat_message.install(chat::deliver_chat_message);
  // get_chat_overlay_data returns plain data without an error case; the lambda wraps it in the
  // expected type declared for this source.
  overlay_server::sources().chat.install(
      []() -> std::expected<chat::ChatOverlayData, std::string> { return chat::get_chat_overlay_data(); });
}

}  // namespace corvane::commands
