#pragma once
// The number of files and connections this process may hold open.
#include <cstdint>

namespace fw::platform {

// Raises the soft limit to `wanted` (at most the hard limit); never lowers it.
void raise_open_file_limit(std::uint64_t wanted);

}  // namespace fw::platform
