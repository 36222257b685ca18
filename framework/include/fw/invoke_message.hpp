#pragma once
// Reading the text of one invoke message, as the webview host and the driver
// receive it.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fw/bounded_json.hpp"

namespace fw {

// Deepest nesting of invoke arguments accepted (see bounded_json.hpp).
inline constexpr int max_argument_depth = max_json_depth;

// One invoke message as the page or the driver sends it: a JSON object whose
// members may nest `max_argument_depth` levels. Too deep a message keeps its
// shallow members (the id, the command name) and says so, so that the invoke
// can still be answered; so does one with a lone surrogate escape, bytes that
// are no UTF-8 text or a number past what a double holds.
struct InvokeMessage {
  nlohmann::json value;  // discarded when the text is not JSON
  // The error to answer with, when it nests too deep, a text in it holds half
  // of a character (a lone surrogate escape, refused: no file can store it) or
  // bytes that are no UTF-8, or a number in it is too large for a double.
  std::string too_deep;
  // The text itself, kept only when one of its objects gives a key twice: the
  // value holds the last copy, and a record argument must see both.
  std::shared_ptr<const std::string> repeats_keys;
};
InvokeMessage parse_invoke_message(std::string_view text);

}  // namespace fw
