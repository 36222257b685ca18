#pragma once
// Byte-level text edits every feature shares: filling a page's placeholders
// and escaping a value for HTML. They work on UTF-8 unchanged.
#include <string>
#include <string_view>

namespace corvane::text {

// Every occurrence of `from` replaced by `to`, left to right; the replacement
// itself is never searched again. An empty `from` changes nothing.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// `text` with & < > " ' escaped, safe in HTML text and in a quoted attribute.
std::string html_escaped(std::string_view text);

}  // namespace corvane::text
