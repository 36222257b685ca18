// A body from the Hue bridge or the discovery service, through every reader
// of replies: discovery, pairing, change replies and the three listings.
#include <cstdint>
#include <string>

#include "hue/bridge.hpp"
#include "hue/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  corvane::http::Response response;
  response.status = 200;
  response.body.assign(reinterpret_cast<const char*>(data), size);
  (void)records::read_text<std::vector<hue::DiscoveryResult>>(response.body);
  (void)records::read_text<std::vector<hue::LinkResponse>>(response.body);
  (void)hue::check_change_reply(response);
  auto body = response.json();
  if (!body) return 0;
  (void)hue::reply_error(*body);
  if (body->is_object()) {
    (void)hue::lights_from_bridge(*body);
    (void)hue::rooms_from_bridge(*body);
    (void)hue::scenes_from_bridge(*body);
    if (auto it = body->find("bri"); it != body->end()) (void)hue::bri_to_percent(*it);
  }
  return 0;
}
