#pragma once
// The messages between a page's bridge and the host: what a page sends
// (ready, or an invoke), which pages may send at all, and how answers travel.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fw/ipc.hpp"

namespace fw::detail {

// One message of a page, read and judged.
struct BridgeMessage {
  enum class Kind {
    Refused,    // not from the bridge of an app page
    Ready,      // the page is up: events may go to it
    Malformed,  // no invoke of a named command
    TooDeep,    // an invoke whose arguments nest too deep: `too_deep` is its answer
    Invoke,
  };
  Kind kind = Kind::Malformed;
  std::string command;
  Json args;
  std::shared_ptr<const std::string> repeats_keys;
  std::string too_deep;
  std::string listen_event;                 // the event of a listen call
  std::vector<std::uint64_t> unlistened;  // the ids an unlisten call gives up
};

// Only the bridge of an app page knows the token and its origin, and only app
// pages (`from_app_page`) may talk to the back end at all.
BridgeMessage read_bridge_message(JSCValue* value, std::string_view token, std::string_view origin,
                                  bool from_app_page);

// The JSON of {ok, value} or {ok, error}, written around the value's own text.
std::string answer_text(bool ok, const ReplyJson& value);

// Answers a message inside its signal.
void answer_now(WebKitScriptMessageReply* reply, const std::string& text);

// Answers a message whose reply was kept (referenced) for a later answer, and lets it go.
void answer_later(WebKitScriptMessageReply* reply, const std::string& text);

}  // namespace fw::detail
