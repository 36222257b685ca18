/*
 * Turns test-tool command-line options into settings applied through the net, twitch and tts
 * setters. Each match takes effect at once, so a later bad argument does not undo earlier ones.
 */
#include "tools/service_options.hpp"

#include <charconv>
#include <chrono>
#include <string_view>

#include "commands/tts/speak.hpp"
#include "commands/twitch/twitch.hpp"
#include "fw/platform/child_process.hpp"
#include "fw/platform/speech_output.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "net/tls.hpp"
#include "net/websocket_client.hpp"

namespace corvane::tools {

const char* const kServiceOptionsHelp =
    "  --endpoint NAME=URL  point the service NAME (e.g. twitch_helix, twitch_auth, twitch_irc) at URL\n"
    "  (SSL_CERT_FILE names the CA bundle that TLS peers such as the chat service are checked against)\n"
    "  --ca-file PATH       trust the certificates in PATH instead of the system store for HTTPS and wss\n"
    "                       (tests: the fake EventSub server's authority)\n"
    "  --speech-wav FILE    speech goes into the WAV file FILE (each utterance replaces it), not the sound device\n"
    "  --sign-in-wait MS    a Twitch sign-in waits MS milliseconds for the browser instead of two minutes\n";

// The caller must pass i below argc. On false, i is unchanged, and an unknown option looks the
// same as a bad value.
bool take_service_option(int argc, char** argv, int& i) {
  const std::string_view a = argv[i];
  // Every option here needs a value, so one standing last is refused before its name is compared.
  if (i + 1 >= argc) return false;
  if (a == "--endpoint") {
    if (!net::set_endpoint_from_text(argv[i + 1])) return false;
    ++i;
    return true;
  }
  if (a == "--ca-file") {
    // The path is not checked here, so true does not mean the file was readable.
    net::set_default_ca_file(argv[i + 1]);
    ++i;
    return true;
  }
  if (a == "--sign-in-wait") {
    const std::string_view v = argv[i + 1];
    long long ms = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
    // Parsing stops at the first non-digit, so "500ms" gives 500 with end at "m" and is refused,
    // as are empty, overflowing, zero and negative values.
    if (ec != std::errc() || end != v.data() + v.size() || ms <= 0) return false;
    twitch::set_oauth_wait(std::chrono::milliseconds(ms));
    ++i;
    return true;
  }
  if (a == "--speech-wav") {
    tts::set_speech_output(fw::platform::make_espeak_output(fw::platform::make_posix_launcher(), {.wav = argv[i + 1]}));
    ++i;
    return true;
  }
  return false;
}

}  // namespace corvane::tools
