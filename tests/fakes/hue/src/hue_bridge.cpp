/*
 * Serves a Hue bridge's REST interface and a discovery reply from two small HTTP servers, each
 * listening on its own thread. A bridge request is recorded first, then held while the bridge is
 * silent, and finally answered from JSON tables of lights, groups and scenes that a state change
 * updates in place. One mutex per object guards the state shared by the test's thread and the
 * request handlers. Bridge errors travel in the JSON body as numbered error objects.
 */
#include "fakes/hue_bridge.hpp"

#include <httplib.h>

#include <string_view>

namespace corvane::fakes {
namespace {

using nlohmann::json;

// A complete reply: an array holding a single error. error_element() below gives the bare object,
// which a state change mixes with successes in one array.
json error_reply(int type, const std::string& address, const std::string& description) {
  return json::array({{{"error", {{"type", type}, {"address", address}, {"description", description}}}}});
}

json error_element(int type, const std::string& address, const std::string& description) {
  return {{"error", {{"type", type}, {"address", address}, {"description", description}}}};
}

void reply(httplib::Response& res, const json& body) { res.set_content(body.dump(), "application/json"); }

// Splits at slashes after dropping one leading slash. "/api/u/lights" gives api, u, lights;
// "/api/" gives api and an empty string. Even an empty path gives one empty part, so the result
// has at least one element.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    // Without a further slash find() returns npos, and substr then takes the whole rest.
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Checks one attribute of a state change the way the bridge does.
bool valid_attribute(const std::string& key, const json& value) {
  // The integer test comes first, so strings and fractions are refused before get() converts the
  // value. Both limits are allowed: bri accepts 1 and 254 but not 0.
  auto in = [&](int lo, int hi) {
    return value.is_number_integer() && value.get<long long>() >= lo && value.get<long long>() <= hi;
  };
  if (key == "on") return value.is_boolean();
  if (key == "bri") return in(1, 254);
  if (key == "sat") return in(0, 254);
  if (key == "hue") return in(0, 65535);
  // Other names pass, so the caller has to filter unknown attributes first, as the PUT branch
  // does.
  return true;
}

// The plug has no brightness and is unreachable, so the demo data includes lights with differing
// attributes.
json demo_lights() {
  return {
      {"1", {{"name", "Desk lamp"}, {"type", "Extended color light"},
             {"state", {{"on", true}, {"bri", 254}, {"hue", 8418}, {"sat", 140}, {"reachable", true}}}}},
      {"2", {{"name", "Ceiling"}, {"type", "Dimmable light"},
             {"state", {{"on", false}, {"bri", 127}, {"reachable", true}}}}},
      {"10", {{"name", "Plug"}, {"type", "On/Off plug-in unit"}, {"state", {{"on", true}, {"reachable", false}}}}},
  };
}

// The lights arrays refer to ids in demo_lights(). A group's action is stored apart from the state
// of its lights.
json demo_groups() {
  return {
      {"1", {{"name", "Living room"}, {"type", "Room"}, {"lights", {"1", "2"}},
             {"action", {{"on", true}, {"bri", 200}}}}},
      {"2", {{"name", "Office"}, {"type", "Room"}, {"lights", {"10"}}, {"action", {{"on", true}}}}},
  };
}

json demo_scenes() {
  return {
      {"abc123", {{"name", "Relax"}, {"group", "1"}, {"type", "GroupScene"}}},
      {"def456", {{"name", "Bright"}, {"group", "1"}, {"type", "GroupScene"}}},
  };
}

// stop() is ignored until the listening loop runs, so start-up waits for it.
void wait_until_running(httplib::Server& server) {
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

HueBridge::HueBridge()
    : server_(std::make_unique<httplib::Server>()),
      lights_(demo_lights()),
      groups_(demo_groups()),
      scenes_(demo_scenes()) {
  // Handlers are registered before listening starts, so the first request already finds them.
  // Binding comes before the thread, which makes the port known when the constructor returns.
  route();
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  wait_until_running(*server_);
}

HueBridge::~HueBridge() {
  {
    std::lock_guard g(mutex_);
    // Set before the notify so that handlers held by a silent bridge wake and leave; otherwise the
    // join below would wait for them for ever.
    stopping_ = true;
  }
  silence_ended_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HueBridge::address() const { return "127.0.0.1:" + std::to_string(port_); }

void HueBridge::press_link_button(bool pressed) {
  std::lock_guard g(mutex_);
  button_ = pressed;
}

void HueBridge::add_user(const std::string& username) {
  std::lock_guard g(mutex_);
  users_.insert(username);
}

// Takes effect with the next request under that name, which then gets error 1.
void HueBridge::revoke_user(const std::string& username) {
  std::lock_guard g(mutex_);
  users_.erase(username);
}

bool HueBridge::knows_user(const std::string& username) const {
  std::lock_guard g(mutex_);
  return users_.contains(username);
}

void HueBridge::set_lights(nlohmann::json lights) {
  std::lock_guard g(mutex_);
  lights_ = std::move(lights);
}

void HueBridge::set_groups(nlohmann::json groups) {
  std::lock_guard g(mutex_);
  groups_ = std::move(groups);
}

void HueBridge::set_scenes(nlohmann::json scenes) {
  std::lock_guard g(mutex_);
  scenes_ = std::move(scenes);
}

// Returns a copy, or null for an unknown id. value() throws unless the table is a JSON object, so
// set_lights() must be given one.
nlohmann::json HueBridge::light(const std::string& id) const {
  std::lock_guard g(mutex_);
  return lights_.value(id, json());
}

nlohmann::json HueBridge::group(const std::string& id) const {
  std::lock_guard g(mutex_);
  return groups_.value(id, json());
}

void HueBridge::set_silent(bool silent) {
  {
    std::lock_guard g(mutex_);
    silent_ = silent;
  }
  // Handlers test the flag again on waking, so a notify after switching silence on does no harm.
  silence_ended_.notify_all();
}

std::vector<RecordedRequest> HueBridge::requests() const {
  std::lock_guard g(mutex_);
  return requests_;
}

void HueBridge::clear_requests() {
  std::lock_guard g(mutex_);
  requests_.clear();
}

// Blocks the handler's thread until silence ends; false means the bridge is shutting down. The
// wait releases the mutex, which is what lets set_silent() get in.
bool HueBridge::wait_while_silent() {
  std::unique_lock g(mutex_);
  silence_ended_.wait(g, [&] { return !silent_ || stopping_; });
  return !stopping_;
}

void HueBridge::record(const std::string& method, const std::string& target, const std::string& path,
                       const std::string& body) {
  std::lock_guard g(mutex_);
  requests_.push_back({method, target, path, body});
}

void HueBridge::route() {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    // Recorded before the wait, so a test can see a request that a silent bridge has not answered.
    record(req.method, req.target, req.path, req.body);
    if (!wait_while_silent()) return;
    // Taken only now, because record() and wait_while_silent() lock the same non-recursive mutex.
    // It is then held until the reply is built, so a request sees and changes the tables as one
    // step.
    std::lock_guard g(mutex_);

    auto parts = segments(req.path);
    if (parts.empty() || parts[0] != "api") {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }

    // Pairing: POST /api
    if (parts.size() == 1 || (parts.size() == 2 && parts[1].empty())) {
      if (req.method != "POST") return reply(res, error_reply(4, "/", "method, " + req.method + ", not available for resource, /"));
      // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends
      // in the same error 5.
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("devicetype") || !body["devicetype"].is_string())
        return reply(res, error_reply(5, "/", "invalid/missing parameters in body"));
      // Checked after the body, so a malformed request gets error 5 even when the button is not
      // pressed.
      if (!button_) return reply(res, error_reply(101, "", "link button not pressed"));
      std::string name = "corvane-fake-user-" + std::to_string(++issued_);
      users_.insert(name);
      return reply(res, json::array({{{"success", {{"username", name}}}}}));
    }

    const std::string& user = parts[1];
    std::string resource = parts.size() > 2 ? parts[2] : "";
    // The address in replies leaves out the key: "/api/u/lights/1/state" becomes
    // "/lights/1/state".
    std::string address = "/" + resource;
    for (size_t i = 3; i < parts.size(); ++i) address += "/" + parts[i];

    if (!users_.contains(user)) {
      // An unknown key still gets the bridge's public configuration, without the whitelist.
      if (req.method == "GET" && resource == "config" && parts.size() == 3)
        return reply(res, {{"name", "Fake bridge"}, {"bridgeid", "001788FFFE000000"}, {"apiversion", "1.60.0"},
                           {"modelid", "BSB002"}, {"factorynew", false}});
      return reply(res, error_reply(1, address, "unauthorized user"));
    }

    if (req.method == "GET") {
      if (resource == "config" && parts.size() == 3) {
        json whitelist = json::object();
        for (const auto& u : users_) whitelist[u] = {{"name", "corvane_pro#app"}};
        return reply(res, {{"name", "Fake bridge"}, {"bridgeid", "001788FFFE000000"}, {"apiversion", "1.60.0"},
                           {"whitelist", whitelist}});
      }
      // Points at the stored table, or is null for an unknown resource, so one piece of code
      // serves all three lists.
      json* table = resource == "lights" ? &lights_ : resource == "groups" ? &groups_
                    : resource == "scenes" ? &scenes_ : nullptr;
      if (!table) return reply(res, error_reply(3, address, "resource, " + address + ", not available"));
      if (parts.size() == 3) return reply(res, *table);
      if (parts.size() == 4 && table->contains(parts[3])) return reply(res, (*table)[parts[3]]);
      return reply(res, error_reply(3, address, "resource, " + address + ", not available"));
    }

    if (req.method == "PUT" && parts.size() == 5 &&
        ((resource == "lights" && parts[4] == "state") || (resource == "groups" && parts[4] == "action"))) {
      const std::string& id = parts[3];
      bool all = resource == "groups" && id == "0";  // group 0 holds every light
      json& table = resource == "lights" ? lights_ : groups_;
      // An unknown id or a bad body rejects the whole request before anything is changed.
      if (!all && !table.contains(id)) return reply(res, error_reply(3, address, "resource, " + address + ", not available"));
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object()) return reply(res, error_reply(2, address, "body contains invalid json"));

      // Attributes are judged one by one, so a request can succeed in part: {"on":true,"bri":0}
      // switches the light on and answers an error 7 for bri beside a success for on.
      json results = json::array();
      for (auto& [key, value] : body.items()) {
        std::string attr = address + "/" + key;
        // A known scene is acknowledged, but the stored lights and the group's action keep their
        // values.
        if (key == "scene") {
          if (resource != "groups" || !value.is_string() || !scenes_.contains(value.get<std::string>())) {
            results.push_back(error_element(7, attr, "invalid value, " + value.dump() + ", for parameter, scene"));
            continue;
          }
          results.push_back({{"success", {{attr, value}}}});
          continue;
        }
        if (key != "on" && key != "bri" && key != "hue" && key != "sat") {
          results.push_back(error_element(6, attr, "parameter, " + key + ", not available"));
          continue;
        }
        if (!valid_attribute(key, value)) {
          results.push_back(error_element(7, attr, "invalid value, " + value.dump() + ", for parameter, " + key));
          continue;
        }
        // Collects the lights this attribute reaches: the one addressed, all of them for group 0,
        // or the members of a group.
        std::vector<std::string> light_ids;
        if (resource == "lights") {
          light_ids.push_back(id);
        } else if (all) {
          for (auto& [lid, _] : lights_.items()) light_ids.push_back(lid);
        } else {
          // Group 0 skips this since it needs no entry in the table. On the demo data, {"bri":50}
          // sent to group 1 sets its action and lights 1 and 2 to 50.
          groups_[id]["action"][key] = value;
          for (const auto& lid : groups_[id].value("lights", json::array()))
            if (lid.is_string()) light_ids.push_back(lid.get<std::string>());
        }
        // A group may list a light that is not in the table; without the test, operator[] would
        // create it.
        for (const auto& lid : light_ids)
          if (lights_.contains(lid)) lights_[lid]["state"][key] = value;
        results.push_back({{"success", {{attr, value}}}});
      }
      return reply(res, results);
    }

    // Reached by other methods and by a PUT that does not address a light's state or a group's
    // action.
    reply(res, error_reply(4, address, "method, " + req.method + ", not available for resource, " + address));
  };
  // The pattern matches every path, so unknown ones also reach the handler and are recorded before
  // their 404.
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", handle);
}

HueDiscovery::HueDiscovery() : server_(std::make_unique<httplib::Server>()) {
  server_->Get("/", [this](const httplib::Request&, httplib::Response& res) {
    // set_reply() can run on the test's thread at the same moment; the lock keeps status and body
    // from the same call together.
    std::lock_guard g(mutex_);
    res.status = status_;
    res.set_content(body_, "application/json");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  wait_until_running(*server_);
}

HueDiscovery::~HueDiscovery() {
  // These handlers do not wait for a release, so stopping and joining is enough here.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HueDiscovery::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

// Applies from the next request on. The body is sent as given, so a test can also serve malformed
// JSON.
void HueDiscovery::set_reply(int status, std::string body) {
  std::lock_guard g(mutex_);
  status_ = status;
  body_ = std::move(body);
}

}  // namespace corvane::fakes
