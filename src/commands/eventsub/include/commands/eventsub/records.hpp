#pragma once
// What the EventSub client exchanges with Twitch: the websocket frames, the two
// notification events acted on, and the subscription request bodies. Inbound
// records use the service's own keys and ignore every key not declared here.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "records/codec.hpp"

namespace corvane::eventsub {

namespace records = corvane::records;

// Values of EventSubMetadata::message_type that are acted on.
inline constexpr const char* kSessionWelcome = "session_welcome";
inline constexpr const char* kSessionKeepalive = "session_keepalive";
inline constexpr const char* kSessionReconnect = "session_reconnect";
inline constexpr const char* kRevocation = "revocation";
inline constexpr const char* kNotification = "notification";

// Subscription types: the `type` of a request and the `subscription_type` of a notification.
inline constexpr const char* kRedemptionSubscriptionType = "channel.channel_points_custom_reward_redemption.add";
inline constexpr const char* kRaidSubscriptionType = "channel.raid";

struct EventSubMetadata {
  std::string message_type;
  std::optional<std::string> subscription_type;
  // Delivery is at least once: the id and time let repeats and replays be dropped.
  std::optional<std::string> message_id;
  std::optional<std::string> message_timestamp;
  bool operator==(const EventSubMetadata&) const = default;
};
inline auto json_mapping(records::tag<EventSubMetadata>) {
  using namespace records::declare;
  using R = EventSubMetadata;
  return record<R>("EventSubMetadata", key_style::snake_case, field("message_type", &R::message_type),
                   field("subscription_type", &R::subscription_type),
                   field("message_id", &R::message_id, default_none),
                   field("message_timestamp", &R::message_timestamp, default_none));
}

// One text frame of the websocket. The payload stays untyped until the
// metadata says what it holds.
struct EventSubMessage {
  EventSubMetadata metadata;
  nlohmann::json payload;
  bool operator==(const EventSubMessage&) const = default;
};
inline auto json_mapping(records::tag<EventSubMessage>) {
  using namespace records::declare;
  using R = EventSubMessage;
  return record<R>("EventSubMessage", key_style::snake_case, field("metadata", &R::metadata),
                   field("payload", &R::payload));
}

struct SessionData {
  std::string id;  // becomes the session_id of the subscription requests
  std::optional<std::uint32_t> keepalive_timeout_seconds;  // silence longer than this means a dead connection
  std::optional<std::string> reconnect_url;                // set in "session_reconnect" frames
  bool operator==(const SessionData&) const = default;
};
inline auto json_mapping(records::tag<SessionData>) {
  using namespace records::declare;
  using R = SessionData;
  return record<R>("SessionData", key_style::snake_case, field("id", &R::id),
                   field("keepalive_timeout_seconds", &R::keepalive_timeout_seconds, default_none),
                   field("reconnect_url", &R::reconnect_url, default_none));
}

// The payload of a "session_welcome" frame.
struct WelcomePayload {
  SessionData session;
  bool operator==(const WelcomePayload&) const = default;
};
inline auto json_mapping(records::tag<WelcomePayload>) {
  using namespace records::declare;
  return record<WelcomePayload>("WelcomePayload", key_style::snake_case,
                                field("session", &WelcomePayload::session));
}

struct RewardData {
  std::string id;  // selects the scene-switch, speech, smart-home or automation configuration
  std::string title;
  bool operator==(const RewardData&) const = default;
};
inline auto json_mapping(records::tag<RewardData>) {
  using namespace records::declare;
  return record<RewardData>("RewardData", key_style::snake_case, field("id", &RewardData::id),
                            field("title", &RewardData::title));
}

// The "event" of a channel-point redemption notification.
struct RedemptionEvent {
  std::string broadcaster_user_id;
  std::string user_name;  // the viewer's display name
  RewardData reward;
  std::optional<std::string> user_input;
  std::optional<std::string> id;      // the redemption's own id: one road takes it up
  std::optional<std::string> status;  // "unfulfilled" while it waits in the reward's queue
  bool operator==(const RedemptionEvent&) const = default;
};
inline auto json_mapping(records::tag<RedemptionEvent>) {
  using namespace records::declare;
  using R = RedemptionEvent;
  return record<R>("RedemptionEvent", key_style::snake_case, field("broadcaster_user_id", &R::broadcaster_user_id),
                   field("user_name", &R::user_name), field("reward", &R::reward),
                   field("user_input", &R::user_input), field("id", &R::id, default_none),
                   field("status", &R::status, default_none));
}

// The "event" of a raid notification.
struct RaidEvent {
  std::string from_broadcaster_user_id;
  std::string from_broadcaster_user_name;
  std::string from_broadcaster_user_login;
  std::string to_broadcaster_user_id;  // the signed-in broadcaster's own channel
  std::uint32_t viewers = 0;
  bool operator==(const RaidEvent&) const = default;
};
inline auto json_mapping(records::tag<RaidEvent>) {
  using namespace records::declare;
  using R = RaidEvent;
  return record<R>("RaidEvent", key_style::snake_case,
                   field("from_broadcaster_user_id", &R::from_broadcaster_user_id),
                   field("from_broadcaster_user_name", &R::from_broadcaster_user_name),
                   field("from_broadcaster_user_login", &R::from_broadcaster_user_login),
                   field("to_broadcaster_user_id", &R::to_broadcaster_user_id), field("viewers", &R::viewers));
}

// The condition of the redemption subscription.
struct SubscriptionCondition {
  std::string broadcaster_user_id;
  bool operator==(const SubscriptionCondition&) const = default;
};
inline auto json_mapping(records::tag<SubscriptionCondition>) {
  using namespace records::declare;
  return record<SubscriptionCondition>("SubscriptionCondition", key_style::snake_case,
                                       field("broadcaster_user_id", &SubscriptionCondition::broadcaster_user_id));
}

// The condition of the raid subscription: raids into the broadcaster's channel.
struct RaidSubscriptionCondition {
  std::string to_broadcaster_user_id;
  bool operator==(const RaidSubscriptionCondition&) const = default;
};
inline auto json_mapping(records::tag<RaidSubscriptionCondition>) {
  using namespace records::declare;
  return record<RaidSubscriptionCondition>(
      "RaidSubscriptionCondition", key_style::snake_case,
      field("to_broadcaster_user_id", &RaidSubscriptionCondition::to_broadcaster_user_id));
}

// Either condition, written as the chosen record's own object.
using AnySubscriptionCondition = std::variant<SubscriptionCondition, RaidSubscriptionCondition>;
inline auto json_mapping(records::tag<AnySubscriptionCondition>) {
  return records::declare::untagged<AnySubscriptionCondition>("AnySubscriptionCondition");
}

struct SubscriptionTransport {
  std::string method = "websocket";
  std::string session_id;
  bool operator==(const SubscriptionTransport&) const = default;
};
inline auto json_mapping(records::tag<SubscriptionTransport>) {
  using namespace records::declare;
  using R = SubscriptionTransport;
  return record<R>("SubscriptionTransport", key_style::snake_case, field("method", &R::method),
                   field("session_id", &R::session_id));
}

// The body posted to the Helix path "eventsub/subscriptions", compact; never read back.
struct SubscriptionRequest {
  std::string type;
  std::string version = "1";
  AnySubscriptionCondition condition;
  SubscriptionTransport transport;
  bool operator==(const SubscriptionRequest&) const = default;
};
inline auto json_mapping(records::tag<SubscriptionRequest>) {
  using namespace records::declare;
  using R = SubscriptionRequest;
  return record<R>("SubscriptionRequest", key_style::snake_case, field("type", &R::type),
                   field("version", &R::version), field("condition", &R::condition),
                   field("transport", &R::transport));
}

inline SubscriptionRequest redemption_subscription(std::string broadcaster_user_id, std::string session_id) {
  return {kRedemptionSubscriptionType, "1", SubscriptionCondition{std::move(broadcaster_user_id)},
          SubscriptionTransport{"websocket", std::move(session_id)}};
}

inline SubscriptionRequest raid_subscription(std::string broadcaster_user_id, std::string session_id) {
  return {kRaidSubscriptionType, "1", RaidSubscriptionCondition{std::move(broadcaster_user_id)},
          SubscriptionTransport{"websocket", std::move(session_id)}};
}

}  // namespace corvane::eventsub
