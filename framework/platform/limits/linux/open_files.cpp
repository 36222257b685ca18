/*
 * Lifts the soft limit on open descriptors in one read, compare and write of RLIMIT_NOFILE,
 * silently doing nothing when the read fails.
 */
#include "fw/platform/open_files.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace fw::platform {

void raise_open_file_limit(std::uint64_t wanted) {
  const auto want = static_cast<rlim_t>(wanted);
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur >= want) return;
  // With 65536 wanted and a hard limit of 4096, the soft limit becomes 4096.
  l.rlim_cur = l.rlim_max == RLIM_INFINITY ? want : std::min(want, l.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &l);
}

}  // namespace fw::platform
