#pragma once
// Options of the test tools that point outside services at fakes:
//   --endpoint NAME=URL   the service NAME (twitch_helix, twitch_auth, ...) at URL
//   --ca-file PATH        trust PATH instead of the system store for HTTPS and wss
//   --speech-wav FILE     speech into a WAV file instead of the sound device
//   --sign-in-wait MS     a Twitch sign-in's wait for the browser, instead of two minutes
namespace corvane::tools {

// True when argv[i] is one of the options above with a usable value; `i` is then
// moved onto that value.
bool take_service_option(int argc, char** argv, int& i);

// The lines of a usage text that describe them.
extern const char* const kServiceOptionsHelp;

}  // namespace corvane::tools
