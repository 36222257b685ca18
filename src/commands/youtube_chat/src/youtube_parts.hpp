#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/http.hpp"

namespace corvane::youtube_chat {

// One "🔴 [YouTube] …" line on the progress stream.
void print_line(std::string_view text);
// GET of the API base followed by `path_and_query`, with the shared time-out.
boost::asio::awaitable<http::Result> api_get(std::string path_and_query);
std::string videos_query(std::string_view api_key, std::string_view video_id);
std::string messages_query(std::string_view api_key, std::string_view live_chat_id,
                           const std::optional<std::string>& page_token);

}  // namespace corvane::youtube_chat
