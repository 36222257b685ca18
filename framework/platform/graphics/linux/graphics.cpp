/*
 * Looks for a renderD entry in /dev/dri.
 */
#include "fw/platform/graphics.hpp"

#include <filesystem>
#include <system_error>

namespace fw::platform {

bool has_gpu_render_node() {
  std::error_code ec;
  // A missing or unreadable folder sets ec and yields an empty range, so the answer is false.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace fw::platform
