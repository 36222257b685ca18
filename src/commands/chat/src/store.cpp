// The chat store and the "chat-message" event.
#include <deque>
#include <mutex>

#include "log/log.hpp"
#include "commands/chat/chat.hpp"
#include "commands/chat_notifications/notifications.hpp"
#include "fw/app.hpp"
#include "records/rfc3339.hpp"
#include "records/uuid.hpp"
#include "store_parts.hpp"

namespace corvane::chat {
namespace {

// Code in this file touches `messages` only while holding `mutex`, and readers get copies, so no
// reference into the deque outlives the lock.
struct Store {
  std::mutex mutex;
  std::deque<ChatMessage> messages;  // oldest first
};
Store& store() {
  static auto* s = new Store();  // chat readers may still deliver while the process exits
  return *s;
}

struct Clock {
  std::mutex mutex;
  // Empty means the system clock; testing::set_clock fills it.
  std::function<std::chrono::system_clock::time_point()> now;
};
Clock& clock() {
  static Clock& c = *new Clock();  // never destroyed: tasks outlive static destructors
  return c;
}

std::chrono::system_clock::time_point now() {
  std::function<std::chrono::system_clock::time_point()> fn;
  {
    // The function is copied out and called after the lock is released, so a clock that itself
    // calls set_clock does not lock the mutex twice.
    std::lock_guard lock(clock().mutex);
    fn = clock().now;
  }
  return fn ? fn() : std::chrono::system_clock::now();
}

}  // namespace

ChatMessage new_chat_message(std::string platform, std::string username, std::string message,
                             std::optional<std::string> color) {
  // Builds the line without storing it. A missing color becomes kDefaultColor, but an empty string
  // that was passed in stays empty.
  return ChatMessage{records::new_uuid_v4(),
                     std::move(platform),
                     std::move(username),
                     std::move(message),
                     color ? std::move(*color) : std::string(kDefaultColor),
                     records::rfc3339_utc(now()),
                     {}};
}

void store_chat_message(ChatMessage message) {
  auto logger = log::module("chat");
  // Logged first, because the move into the deque below leaves the strings unusable.
  logger->info("💬 [Chat] Storing message from {}: {}", log::outside(message.username), log::outside(message.message));
  std::size_t count = 0;
  {
    std::lock_guard lock(store().mutex);
    auto& list = store().messages;
    // At kStoreLimit the list grows to one over, then loses its oldest line.
    list.push_back(std::move(message));
    while (list.size() > kStoreLimit) list.pop_front();
    count = list.size();
  }
  logger->debug("💬 [Chat] Total stored messages: {}", count);
}

void emit_chat_message(fw::App& app, const ChatMessage& message) {
  // Stored before it is announced, so whoever reacts to the event by asking for the messages finds
  // this one. Encoding sits inside the try too: a std::exception from it or from the emit still
  // lets the notification be queued.
  store_chat_message(message);
  try {
    app.emit(kChatMessageEvent, records::write_ordered(message));
  } catch (const std::exception&) {
    // A failed announcement is dropped; the line is stored.
  }
  chat_notifications::queue_chat_notification(message);
}

void deliver_chat_message(fw::App* app, ChatMessage message) {
  if (app) emit_chat_message(*app, message);
  else store_chat_message(std::move(message));
}

std::vector<ChatMessage> detail::newest_messages(std::uint64_t limit) {
  std::lock_guard lock(store().mutex);
  const auto& list = store().messages;
  // With 3 lines stored, a limit of 2 copies the last two, 0 gives an empty list and a huge limit
  // is cut to 3 before the cast.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, list.size()));
  return {list.end() - static_cast<std::ptrdiff_t>(n), list.end()};
}

std::vector<ChatMessage> get_chat_messages(std::optional<std::uint64_t> limit) {
  return detail::newest_messages(limit.value_or(100));
}

void clear_chat_messages() {
  std::lock_guard lock(store().mutex);
  store().messages.clear();
}

namespace testing {
void set_clock(std::function<std::chrono::system_clock::time_point()> fn) {
  std::lock_guard lock(clock().mutex);
  clock().now = std::move(fn);
}
}  // namespace testing

}  // namespace corvane::chat
