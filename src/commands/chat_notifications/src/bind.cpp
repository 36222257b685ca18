// The notification commands, the start-up restore and the overlay's hooks.
#include "app/late_hooks.hpp"
#include "commands/chat_notifications/notifications.hpp"
#include "commands/overlay_server/sources.hpp"
#include "dispatch/bindings.hpp"

namespace corvane::commands {
namespace {

// There is no co_await inside, so the whole toggle, window creation included, runs in one go on
// the thread that resumes the coroutine.
boost::asio::awaitable<std::expected<void, std::string>> toggle(fw::App& app, bool enabled) {
  co_return chat_notifications::toggle_chat_notifications(app, enabled);
}

}  // namespace

void bind_chat_notifications(dispatch::Bindings& b) {
  namespace n = chat_notifications;
  using dispatch::arg;
  b.sync("get_chat_notification_settings", n::get_chat_notification_settings);
  b.sync("save_chat_notification_settings", n::save_chat_notification_settings,
               arg<n::ChatNotificationSettings>("settings"));
  // The sources follow toggle's parameters in order: the application, then the flag from the
  // argument "enabled".
  b.async("toggle_chat_notifications", toggle, dispatch::app_handle, arg<bool>("enabled"));

  late_hooks::get().restore_chat_notifications_window.install(n::restore_chat_notifications_window);
  auto& s = overlay_server::sources();
  s.pending_chat_notifications.install(n::pending_chat_notifications);
  s.chat_notification_settings.install(n::current_chat_notification_settings);
  // The overlay server has its own origin type, so the pair is unpacked here, first as x and
  // second as y: {1520, 40} becomes WindowOrigin{1520, 40}.
  s.notification_window_origin.install([] {
    auto [x, y] = n::notification_window_origin();
    return overlay_server::WindowOrigin{x, y};
  });
  s.hide_chat_notifications_window.install(n::hide_chat_notifications_window);
}

}  // namespace corvane::commands
