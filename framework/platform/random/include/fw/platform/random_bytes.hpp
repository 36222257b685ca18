#pragma once
// Bytes from the system's cryptographic random source.
#include <span>

namespace fw::platform {

// Fills all of `out`; waits until the source has been seeded.
void fill_random(std::span<unsigned char> out);

}  // namespace fw::platform
