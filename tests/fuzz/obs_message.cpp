// A text message from OBS as the connection reads it: the envelope, then what
// the reader and the handshake do with each kind of message.
#include <cstdint>
#include <string_view>

#include "commands/obs/obs_message.hpp"
#include "commands/obs/obs_meters.hpp"
#include "obs_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::obs;
  auto decoded = read_obs_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!decoded) return 0;
  (void)debug_form(*decoded);
  switch (decoded->op) {
    case op::hello:
      if (const json* a = member(decoded->d, "authentication"))
        (void)obs_auth_string("password", text_of(*a, "salt").value_or(""), text_of(*a, "challenge").value_or(""));
      break;
    case op::request_response: (void)text_of(decoded->d, "requestId"); break;
    case op::event:
      obs_apply_event(decoded->d);
      (void)obs_audio_levels();
      (void)obs_saved_replay();
      break;
    default: break;
  }
  return 0;
}
