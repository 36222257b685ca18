/*
 * Multiplies statvfs block counts by the fragment size, their unit; f_bavail leaves out blocks
 * reserved for root.
 */
#include "fw/platform/volume_space.hpp"

#include <sys/statvfs.h>

namespace fw::platform {

VolumeSpace volume_space(const std::filesystem::path& folder) {
  struct statvfs v {};
  if (::statvfs(folder.c_str(), &v) != 0) return {};
  return {std::uint64_t(v.f_bavail) * v.f_frsize, std::uint64_t(v.f_blocks) * v.f_frsize};
}

}  // namespace fw::platform
