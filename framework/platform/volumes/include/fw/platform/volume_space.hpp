#pragma once
// How much room the volume holding a folder has.
#include <cstdint>
#include <filesystem>

namespace fw::platform {

struct VolumeSpace {
  std::uint64_t free = 0;   // bytes this user may still write
  std::uint64_t total = 0;  // bytes of the whole volume
};

// Both 0 when the volume cannot be asked.
VolumeSpace volume_space(const std::filesystem::path& folder);

}  // namespace fw::platform
