#pragma once
// Base addresses of every outside service. Defaults are the real services;
// tests and the driver point them at fakes on 127.0.0.1.
#include <map>
#include <string>
#include <string_view>

namespace corvane::net {

// The address for `name`, or `fallback` (the real service) when none was set.
std::string endpoint(std::string_view name, std::string_view fallback);

// Overrides one address for the rest of the process.
void set_endpoint(std::string_view name, std::string_view url);

// Parses "NAME=URL"; false when the text has no name or no address.
bool set_endpoint_from_text(std::string_view name_eq_url);

// Every override set so far.
std::map<std::string, std::string> endpoint_overrides();

}  // namespace corvane::net
