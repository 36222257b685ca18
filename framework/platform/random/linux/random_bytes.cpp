/*
 * Repeats getrandom until the span is full, since one call may return fewer bytes than asked for.
 */
#include "fw/platform/random_bytes.hpp"

#include <sys/random.h>

#include <cstddef>

namespace fw::platform {

void fill_random(std::span<unsigned char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = getrandom(out.data() + got, out.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
}

}  // namespace fw::platform
