/*
 * Copies the variable's value, so later changes to the environment do not alter the result.
 */
#include "fw/platform/environment.hpp"

#include <cstdlib>

namespace fw::platform {

std::optional<std::string> environment_variable(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

}  // namespace fw::platform
