/*
 * Wraps an error text for returning from functions that yield std::expected.
 */
#pragma once
#include <expected>
#include <string>

namespace corvane::twitch {

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace corvane::twitch
