/*
 * Carries out the Hue commands: finding and pairing a bridge, keeping its credentials, listing its
 * resources and sending changes. Two ways lead to a bridge: interface commands take the
 * credentials from AppState through hue_bridge_target, while functions for other features read the
 * saved file through saved_target. Most changes then run through send_change, which sends one PUT
 * and inspects the reply, since the bridge can report an error inside an answer that arrived
 * normally. Pairing, setting or restoring credentials must come before the state-based calls, and
 * credential changes are serialized by one mutex.
 */
#include <fmt/format.h>
#include "log.hpp"

#include <mutex>

#include "hue/bridge.hpp"
#include "hue/config.hpp"
#include "hue/hue.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "records/codec.hpp"
#include "storage/folders.hpp"
#include "log/print.hpp"

namespace corvane::hue {
namespace {

using nlohmann::json;

constexpr const char* kDeviceType = "vessrin_pro#app";
constexpr const char* kDiscoveryDefault = "https://discovery.meethue.com/";

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Serializes every change of the credentials with the file write that follows
// it, without making readers of the state wait for the disk.
std::mutex& credentials_write() {
  static std::mutex m;
  return m;
}

// Updates the state first and saves only if that worked. The mutex spans both steps, so two
// callers cannot leave one bridge in the state and another in the file. A failed save is only
// logged: the credentials then hold in the state, yet a later start will not find them.
std::expected<void, std::string> store_credentials(AppState& state, const std::string& bridge_ip,
                                                   const std::string& username) {
  std::lock_guard g(credentials_write());
  auto stored = state.hue_state.with([&](HueState& s) {
    s.bridge_ip = bridge_ip;
    s.username = username;
    s.connected = true;
  });
  if (!stored) return stored;
  storage::hand_over(save_hue_config(bridge_ip, username),
                     [](const std::string& error) { hue_log().warn("Failed to save Hue credentials: {}", error); });
  return {};
}

// An ordinary successful result, not an error, so callers see "no bridge" instead of a failure.
HueStatus disconnected() { return {}; }

// The bridge step of every interface command: credentials from the state.
std::expected<BridgeTarget, std::string> hue_bridge_target(AppState& state) {
  // Copies both values out under the state's lock, so the lock is not held during the network call
  // and a disconnect meanwhile does not disturb the request. The connected flag is not consulted;
  // the two values decide.
  auto target = state.hue_state.with([](HueState& s) -> std::expected<BridgeTarget, std::string> {
    if (!s.bridge_ip) return fail("Not connected to any bridge");
    if (!s.username) return fail("Not authenticated with bridge");
    return BridgeTarget{*s.bridge_ip, *s.username};
  });
  if (!target) return fail(target.error());
  return *target;
}

// The step of the functions other features call: credentials from the file.
std::expected<BridgeTarget, std::string> saved_target() {
  auto saved = load_saved_hue_config();
  if (!saved) return fail("No saved Hue credentials found");
  return BridgeTarget{saved->bridge_ip, saved->username};
}

// Body and headers are left to the caller, as reads need neither.
http::Request bridge_request(http::Method method, std::string url, std::chrono::milliseconds timeout) {
  http::Request request;
  request.method = method;
  request.url = std::move(url);
  request.timeout = timeout;
  return request;
}

// One PUT of a JSON body to a light's state or a group's action.
Task<http::Response> put_change(const BridgeTarget& target, std::string_view resource, const std::string& id,
                                std::string body, std::chrono::milliseconds timeout) {
  // Lights take changes under /state and groups under /action; any resource other than "lights" is
  // treated as a group.
  auto url = api_url(target, {resource, id, resource == "lights" ? "state" : "action"});
  if (!url) co_return fail(url.error());
  auto request = bridge_request(http::Method::Put, std::move(*url), timeout);
  request.body = std::move(body);
  request.header("Content-Type", "application/json");
  co_return co_await http::send_async(std::move(request));
}

// A change counts only when the bridge reports no error for it. `failure`
// is the caller's text with one placeholder.
Task<void> send_change(std::expected<BridgeTarget, std::string> target, std::string_view resource,
                       const std::string& id, std::string body, std::string_view failure,
                       std::chrono::milliseconds timeout) {
  if (!target) co_return fail(target.error());
  auto op = put_change(*target, resource, id, std::move(body), timeout);
  auto response = co_await std::move(op);
  // The format is chosen at run time, so fmt cannot check it while compiling; a text with a second
  // placeholder would throw here.
  if (!response) co_return fail(fmt::format(fmt::runtime(failure), response.error()));
  if (auto taken = check_change_reply(*response); !taken)
    co_return fail(fmt::format(fmt::runtime(failure), taken.error()));
  co_return std::expected<void, std::string>{};
}

// Bodies are made outside co_await expressions: g++ 12 destroys aggregate
// temporaries inside them twice.

// 0 % turns the light off instead of leaving it on at its dimmest.
std::string brightness_body(std::uint8_t percent) {
  auto bri = percent_to_bri(percent);
  return bri ? records::write_compact(HueBrightnessBody{*bri, true}) : records::write_compact(HueOnBody{false});
}

// 120 degrees at 100 % become hue 21845 and sat 254. on is sent as true, so choosing a colour
// lights the lamp as well.
std::string color_body(std::uint16_t degrees, std::uint8_t percent) {
  return records::write_compact(HueColorBody{degrees_to_hue(degrees), percent_to_saturation(percent), true});
}

std::string switch_body(bool on) { return records::write_compact(HueOnBody{on}); }

std::string scene_body(const std::string& scene_id) { return records::write_compact(HueSceneBody{scene_id}); }

const char* on_off(bool on) { return on ? "on" : "off"; }

// GET of one listing as a JSON object keyed by id.
Task<json> get_listing(AppState& state, std::string_view resource, std::string_view transport,
                       std::string_view decode) {
  auto target = hue_bridge_target(state);
  if (!target) co_return fail(target.error());
  auto url = api_url(*target, {resource});
  if (!url) co_return fail(fmt::format(fmt::runtime(transport), url.error()));
  auto request = bridge_request(http::Method::Get, std::move(*url), request_timeout());
  auto sent = http::send_async(std::move(request));
  auto response = co_await std::move(sent);
  if (!response) co_return fail(fmt::format(fmt::runtime(transport), response.error()));
  auto body = response->json();
  if (!body) co_return fail(fmt::format(fmt::runtime(decode), body.error()));
  // Has to precede the object test: the bridge sends its errors as an array, which would otherwise
  // be reported as a malformed listing and lose the bridge's explanation.
  if (auto error = reply_error(*body)) co_return fail(fmt::format(fmt::runtime(transport), *error));
  // The converters iterate over keys as ids, which makes sense only for an object.
  if (!body->is_object()) co_return fail(fmt::format(fmt::runtime(decode), "expected a JSON object"));
  co_return std::move(*body);
}

}  // namespace

// Asks the discovery service, not the local network, and needs no earlier pairing. An empty list
// is a success; only a failed request, a failed status or unreadable JSON is an error.
Task<std::vector<HueBridge>> hue_discover_bridges() {
  hue_log().info("Discovering Hue bridges...");
  auto url = net::endpoint("hue_discovery", kDiscoveryDefault);
  auto request = bridge_request(http::Method::Get, std::move(url), request_timeout());
  auto sent = http::send_async(std::move(request));
  auto response = co_await std::move(sent);
  if (!response) co_return fail("Discovery request failed: " + response.error());
  if (!response->ok()) co_return fail("Failed to contact Hue discovery service");
  auto found = records::read_text<std::vector<DiscoveryResult>>(response->body);
  if (!found) co_return fail("Failed to parse discovery response: " + found.error());
  std::vector<HueBridge> bridges;
  for (auto& result : *found) {
    // The address ends up in request URLs, so only IP literals are offered.
    if (!valid_bridge_address(result.internalipaddress)) {
      hue_log().warn("Ignoring discovered bridge {}: its address is not an IP address", result.id);
      continue;
    }
    // The service supplies no name, so one is made from the address to tell several bridges apart
    // in the interface.
    bridges.push_back({result.id, result.internalipaddress, fmt::format("Philips Hue ({})", result.internalipaddress)});
  }
  hue_log().info("Found {} Hue bridge(s)", bridges.size());
  co_return bridges;
}

// Asks the bridge for a new key and, on success, stores it together with the address. The user has
// to press the button on the bridge first, or the reply is error 101 and nothing is stored. The
// address is stored as given, since each URL is built from it afresh.
Task<std::string> hue_link_bridge(AppState& state, std::string bridge_ip) {
  hue_log().info("Attempting to link with bridge at {}", bridge_ip);
  auto url = pairing_url(bridge_ip);
  if (!url) co_return fail(url.error());
  auto request = bridge_request(http::Method::Post, std::move(*url), request_timeout());
  request.body = records::write_compact(LinkRequest{kDeviceType});
  request.header("Content-Type", "application/json");
  auto response = co_await http::send_async(std::move(request));
  if (!response) co_return fail("Link request failed: " + response.error());
  auto reply = records::read_text<std::vector<LinkResponse>>(response->body);
  if (!reply) co_return fail("Failed to parse link response: " + reply.error());
  // Guards the front() calls below, which need at least one element.
  if (reply->empty()) co_return fail("Unexpected response from bridge");
  // Only the first element is looked at, as a pairing request gets one outcome.
  if (auto* error = std::get_if<LinkErrorElement>(&reply->front())) {
    if (error->error.type == 101)
      co_return fail("Link button not pressed. Press the button on your Hue Bridge and try again.");
    co_return fail("Link error: " + error->error.description);
  }
  // The variant has two alternatives and the error one has returned above, so get cannot throw
  // here.
  std::string username = std::get<LinkSuccessElement>(reply->front()).success.username;
  if (auto stored = store_credentials(state, bridge_ip, username); !stored) co_return fail(stored.error());
  hue_log().info("Successfully linked with bridge!");
  co_return username;
}

// Checks the form of the address but does not contact the bridge: a wrong key is accepted, marks
// the state as connected and shows up only in the next request.
Task<void> hue_set_credentials(AppState& state, std::string bridge_ip, std::string username) {
  if (!valid_bridge_address(bridge_ip)) co_return fail(kInvalidAddress);
  if (auto stored = store_credentials(state, bridge_ip, username); !stored) co_return fail(stored.error());
  hue_log().info("Hue credentials set");
  co_return std::expected<void, std::string>{};
}

// Tries the saved credentials against the bridge and puts them into the state only once they are
// proven. A missing file, an unreachable bridge or a refused key all answer the disconnected
// status as a success. The state and the file are then left as they were, so a later call can try
// again.
Task<HueStatus> hue_restore(AppState& state) {
  auto saved = load_saved_hue_config();
  if (!saved) co_return disconnected();
  hue_log().info("Found saved Hue credentials, restoring connection...");
  // The config resource answers with or without a valid key but with different content, which
  // makes it a test of the key.
  auto url = api_url({saved->bridge_ip, saved->username}, {"config"});
  if (!url) {
    hue_log().warn("Failed to restore Hue connection - saved bridge address is not an IP address");
    co_return disconnected();
  }
  auto request = bridge_request(http::Method::Get, std::move(*url), request_timeout());
  auto sent = http::send_async(std::move(request));
  auto response = co_await std::move(sent);
  if (!response || !response->ok()) {
    hue_log().warn("Failed to restore Hue connection - bridge not reachable");
    co_return disconnected();
  }
  // A bridge that no longer knows the key answers an error, or its public
  // configuration without the whitelist.
  auto body = response->json();
  // A good status alone is not enough: the public configuration also arrives as a normal object,
  // and only the whitelist shows that the key was accepted.
  if (!body || reply_error(*body) || !body->is_object() || !body->contains("whitelist")) {
    hue_log().warn("Failed to restore Hue connection - bridge refused the saved credentials");
    co_return disconnected();
  }
  // Sets the state directly instead of through store_credentials, because the values came from the
  // file and need no new write.
  auto stored = state.hue_state.with([&](HueState& s) {
    s.bridge_ip = saved->bridge_ip;
    s.username = saved->username;
    s.connected = true;
  });
  if (!stored) co_return fail(stored.error());
  hue_log().info("Successfully restored Hue connection");
  // The counts are 0 because no listing has been requested here.
  co_return HueStatus{true, saved->bridge_ip, 0, 0};
}

// Answers from the state alone, without contacting the bridge, so connected means that credentials
// were accepted or set earlier, not that the bridge can be reached now.
Task<HueStatus> get_hue_status(AppState& state) {
  auto status = state.hue_state.with([](HueState& s) {
    return HueStatus{s.connected, s.bridge_ip, s.lights.size(), s.rooms.size()};
  });
  if (!status) co_return fail(status.error());
  co_return *status;
}

// Forgets the bridge on this side only; no request is sent, so the bridge is not told. If clearing
// the state fails, the file stays, and both still agree.
Task<void> hue_disconnect(AppState& state) {
  // Held to the end of the function, which therefore must not suspend: a std::mutex has to be
  // unlocked by the thread that locked it, and a coroutine may resume on another.
  std::lock_guard g(credentials_write());
  // Replaces the whole record, so the lists held beside the credentials go as well.
  auto cleared = state.hue_state.with([](HueState& s) { s = HueState{}; });
  if (!cleared) co_return fail(cleared.error());
  delete_hue_config();
  hue_log().info("Disconnected from Hue bridge");
  co_return std::expected<void, std::string>{};
}

// Hue and saturation come back in bridge units, unlike those of hue_get_light_state, and must not
// be passed to the setters unconverted.
Task<std::vector<HueLight>> hue_get_lights(AppState& state) {
  auto body = co_await get_listing(state, "lights", "Failed to get lights: {}", "Failed to parse lights response: {}");
  if (!body) co_return fail(body.error());
  co_return lights_from_bridge(*body);
}

// The bridge calls them groups; those without lights are dropped in the conversion.
Task<std::vector<HueRoom>> hue_get_rooms(AppState& state) {
  auto body = co_await get_listing(state, "groups", "Failed to get rooms: {}", "Failed to parse rooms response: {}");
  if (!body) co_return fail(body.error());
  co_return rooms_from_bridge(*body);
}

Task<std::vector<HueScene>> hue_get_scenes(AppState& state) {
  auto body = co_await get_listing(state, "scenes", "Failed to get scenes: {}", "Failed to parse scenes response: {}");
  if (!body) co_return fail(body.error());
  co_return scenes_from_bridge(*body);
}

// The credentials are looked up and the body is built before anything is sent, so a missing bridge
// costs no request. light_id is a by-value parameter and so lives in the coroutine frame, which
// keeps it valid for the pending task and for the log line.
Task<void> hue_set_brightness(AppState& state, std::string light_id, std::uint8_t brightness) {
  auto op = send_change(hue_bridge_target(state), "lights", light_id, brightness_body(brightness),
                        "Failed to set brightness: {}", request_timeout());
  auto done = co_await std::move(op);
  if (done) hue_log().info("Light {} brightness set to {}%", light_id, brightness);
  co_return done;
}

// One PUT to the group instead of one per light, so the bridge applies it to all members.
Task<void> hue_set_room_brightness(AppState& state, std::string room_id, std::uint8_t brightness) {
  auto op = send_change(hue_bridge_target(state), "groups", room_id, brightness_body(brightness),
                        "Failed to set room brightness: {}", request_timeout());
  auto done = co_await std::move(op);
  if (done) hue_log().info("Room {} brightness set to {}%", room_id, brightness);
  co_return done;
}

namespace {

// What a switch of a light or of a room names.
struct Switched {
  const char* resource;
  const char* noun;
  const char* failure;
};
constexpr Switched kLight{"lights", "Light", "Failed to toggle light: {}"};
constexpr Switched kRoom{"groups", "Room", "Failed to toggle room: {}"};

// `on` is the wanted state; the present one is not read, so repeating a call changes nothing more.
// The id is taken by value because the callers' own parameters are gone once they have returned
// the task.
Task<void> switch_on_off(AppState& state, Switched what, std::string id, bool on) {
  auto op = send_change(hue_bridge_target(state), what.resource, id, switch_body(on), what.failure, request_timeout());
  auto done = co_await std::move(op);
  if (done) hue_log().info("{} {} turned {}", what.noun, id, on_off(on));
  co_return done;
}

}  // namespace

// Not a coroutine itself: it hands the inner task on, with the id moved into it. state is still a
// reference and must outlive the task.
Task<void> hue_toggle_light(AppState& state, std::string light_id, bool on) {
  return switch_on_off(state, kLight, std::move(light_id), on);
}

Task<void> hue_toggle_room(AppState& state, std::string room_id, bool on) {
  return switch_on_off(state, kRoom, std::move(room_id), on);
}

Task<void> hue_set_color(AppState& state, std::string light_id, std::uint16_t hue_degrees, std::uint8_t saturation) {
  auto op = send_change(hue_bridge_target(state), "lights", light_id, color_body(hue_degrees, saturation),
                        "Failed to set color: {}", request_timeout());
  auto done = co_await std::move(op);
  if (done) hue_log().info("Light {} color set to hue={}, sat={}", light_id, hue_degrees, saturation);
  co_return done;
}

Task<void> hue_activate_scene(AppState& state, std::string scene_id, std::string group_id) {
  co_return co_await hue_activate_scene_with_state(state, std::move(scene_id), std::move(group_id));
}

// Differs from hue_set_color in taking the credentials from the file, so an automation can run it
// without access to the state. The other hue_set_light functions work the same way.
Task<void> hue_set_light_color(std::string light_id, std::uint16_t hue_degrees, std::uint8_t saturation) {
  auto op = send_change(saved_target(), "lights", light_id, color_body(hue_degrees, saturation),
                        "Failed to set color: {}", request_timeout());
  auto done = co_await std::move(op);
  if (done) hue_log().info("💡 [Hue] Light {} color set to hue={}, sat={}", light_id, hue_degrees, saturation);
  co_return done;
}

Task<void> hue_set_light_on(std::string light_id, bool on) {
  auto op = send_change(saved_target(), "lights", light_id, switch_body(on),
                        "Failed to toggle light: {}", request_timeout());
  auto done = co_await std::move(op);
  if (done) hue_log().info("💡 [Hue] Light {} turned {}", light_id, on_off(on));
  co_return done;
}

Task<void> hue_set_light_brightness(std::string light_id, std::uint8_t brightness) {
  auto op = send_change(saved_target(), "lights", light_id, brightness_body(brightness),
                        "Failed to set brightness: {}", request_timeout());
  auto done = co_await std::move(op);
  if (done) hue_log().info("💡 [Hue] Light {} brightness set to {}%", light_id, brightness);
  co_return done;
}

// Reads one light in the units of the setters, so that a caller can save it, change the lamp and
// put it back. Status, parse and bridge errors are kept apart from a real reading.
Task<HueLight> hue_get_light_state(std::string light_id) {
  auto target = saved_target();
  if (!target) co_return fail(target.error());
  auto url = api_url(*target, {"lights", light_id});
  if (!url) co_return fail("Failed to get light state: " + url.error());
  auto request = bridge_request(http::Method::Get, std::move(*url), request_timeout());
  auto sent = http::send_async(std::move(request));
  auto response = co_await std::move(sent);
  if (!response) co_return fail("Failed to get light state: " + response.error());
  auto body = response->json();
  if (!body) co_return fail("Failed to parse light response: " + body.error());
  // An error here must not read as a light that is off: a revert would then switch it off.
  if (auto error = reply_error(*body)) co_return fail("Failed to get light state: " + *error);
  HueLight light = light_from_bridge(light_id, *body);
  // Replaces the value in place: 32768 becomes 180 and sat 127 becomes 50. An absent value stays
  // absent, which tells the caller that there is no colour to restore.
  if (light.hue) light.hue = hue_to_degrees(*light.hue);
  if (light.saturation) light.saturation = saturation_to_percent(*light.saturation);
  co_return light;
}

// The scene is sent as an action of the group, so the group id belongs in the URL and the scene id
// in the body.
Task<void> hue_activate_scene_with_state(AppState& state, std::string scene_id, std::string group_id) {
  if (group_id.empty()) group_id = "0";
  auto op = send_change(hue_bridge_target(state), "groups", group_id,
                        scene_body(scene_id), "Failed to activate scene: {}",
                        request_timeout());
  auto done = co_await std::move(op);
  if (done) hue_log().info("Activated scene {}", scene_id);
  co_return done;
}

// Does not use send_change, because its failure text adds the status line and the raw body. The
// bridge's own error is looked for only after the status has passed.
Task<void> hue_activate_scene_saved(std::string scene_id, std::string group_id) {
  if (group_id.empty()) group_id = "0";
  auto target = saved_target();
  if (!target) co_return fail(target.error());
  auto op = put_change(*target, "groups", group_id, scene_body(scene_id),
                       2 * request_timeout());
  auto response = co_await std::move(op);
  if (!response) co_return fail("Failed to activate scene: " + response.error());
  if (!response->ok())
    co_return fail(fmt::format("Failed to activate scene: {} - {}", response->status_line(), response->body));
  if (auto taken = check_change_reply(*response); !taken) co_return fail("Failed to activate scene: " + taken.error());
  // Standard output, not the log; the driver moves such lines off its protocol stream.
  log::print_progress(fmt::format("💡 [Hue] Activated scene {} on group {}", scene_id, group_id));
  co_return std::expected<void, std::string>{};
}

}  // namespace corvane::hue
