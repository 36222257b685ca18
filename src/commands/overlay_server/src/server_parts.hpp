#pragma once
// Pieces shared by the server and its documents.
#include <string>
#include <string_view>

#include "fw/platform/cursor.hpp"
#include "fw/platform/ports.hpp"

namespace corvane::overlay_server {

fw::platform::Cursor& cursor();
fw::platform::Ports& ports();

// The style name of a subtitles page address: the text after the first
// "style=" up to the next "&", the next "style=" or the end; "default" when
// there is none. Not decoded.
std::string style_from_target(std::string_view target);
// `text` made safe inside a double-quoted script string literal.
std::string escape_for_script_string(std::string_view text);

}  // namespace corvane::overlay_server
