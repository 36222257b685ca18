#pragma once
// Request helpers shared by the raid sources.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/raid/raid.hpp"

namespace corvane::raid {

// key=value pairs for the first `limit` values, in order.
std::vector<std::pair<std::string, std::string>> repeated(std::string_view key, const std::vector<std::string>& values,
                                                          std::size_t limit);

// A GET under the Helix convention; `failure` prefixes a transfer failure.
Task<http::Response> helix_get(const std::string& token, std::string path, std::string query, std::string failure);

}  // namespace corvane::raid
