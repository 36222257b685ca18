// The listener's last step: "!watch <address>" puts a video on the
// watch-together queue and answers in chat.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "chat_state.hpp"
#include "commands/twitch_chat/hooks.hpp"
#include "commands/watch_together/watch_together.hpp"
#include "fw/runtime.hpp"
#include "text/unicode.hpp"

namespace corvane::twitch_chat {
namespace {

namespace asio = boost::asio;
namespace w = watch_together;

// Values as coroutine parameters (g++ 12 mishandles captures carried into coroutines).
asio::awaitable<std::expected<w::VideoEntry, std::string>> add_here(std::string url, std::string user, bool approve) {
  co_return w::add_to_queue(std::move(url), std::move(user), approve);
}

asio::awaitable<StepOutcome> watch_step(IrcChatMessage m, std::string lowered) {
  auto settings = w::get_watch_settings();
  const std::string trigger = settings ? settings->trigger_command : std::string("!watch");
  const std::string prefix = text::to_lower(trigger) + " ";
  const bool matches = lowered.starts_with(prefix);
  print("📺 CHECK: msg='{}' trigger='{}' starts_with={}", lowered, prefix, matches);
  if (!matches) co_return StepOutcome::Handled;
  auto again = w::get_watch_settings();
  const bool require_approval = again ? again->require_approval : true;
  // The address follows the trigger as typed; a cut inside a code point is avoided by the ICU cut.
  auto cut = text::lowered_prefix_length(m.message, text::to_lower(trigger));
  std::string url(text::trim(std::string_view(m.message).substr(std::min(cut.value_or(trigger.size()), m.message.size()))));
  if (url.empty()) co_return StepOutcome::Handled;
  print("📺 {} submitted watch URL: {}", m.username, url);
  auto add = fw::on_blocking_pool(add_here(url, m.username, !require_approval));
  auto added = co_await std::move(add);
  std::string reply;
  if (!added) {
    print("📺 Error adding to queue: {}", added.error());
    reply = fmt::format("@{} Could not add video: {}", m.username, added.error());
  } else if (require_approval) {
    reply = fmt::format("📺 @{} Your video has been added to the queue for approval!", m.username);
  } else {
    reply = fmt::format("📺 @{} Added to queue! Video ID: {}", m.username, added->video_id);
  }
  auto send = send_chat_message_retry(std::move(reply));
  co_await std::move(send);
  co_return StepOutcome::Handled;
}

}  // namespace

void install_watch_step() { hooks().watch_step.install(watch_step); }

}  // namespace corvane::twitch_chat
