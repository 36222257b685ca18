// A text message from OBS as the connection reads it: the envelope, then what
// the reader and the handshake do with each kind of message. The reader takes
// a faster road than nlohmann's parse for most texts, so each text is also
// read by that parse, alone and as a message's `d`: the two must agree on
// every value and its kind, and on every refusal's words.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/obs/obs_message.hpp"
#include "commands/obs/obs_meters.hpp"
#include "obs_json.hpp"

namespace {

using corvane::obs::json;

// Every value and its kind exactly (nlohmann's == takes 1, 1u and 1.0 for one).
bool same_tree(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_number_float())
    return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a.get<double>() == b.get<double>();
  if (!a.is_structured()) return a == b;
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if ((a.is_object() && i.key() != j.key()) || !same_tree(*i, *j)) return false;
  return true;
}

void expect_read_as_nlohmann_reads(std::string_view text) {
  const auto got = corvane::obs::read_obs_message(text);
  json want;
  try {
    want = json::parse(text);
  } catch (const json::exception& e) {
    if (got || got.error() != e.what()) std::abort();
    return;
  }
  if (!got) {
    // Refused for its envelope only, never as a text nlohmann reads.
    if (got.error().starts_with("[json.exception.")) std::abort();
    return;
  }
  const json& d = want.is_object() ? want.at("d") : want.at(1);
  if (!same_tree(got->d, d)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::obs;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  expect_read_as_nlohmann_reads(text);
  expect_read_as_nlohmann_reads(R"({"op":5,"d":)" + std::string(text) + "}");
  auto decoded = read_obs_message(text);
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
