#pragma once
// The variables this process was started with.
#include <optional>
#include <string>

namespace fw::platform {

// The variable's value (empty when set empty); none when it is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace fw::platform
