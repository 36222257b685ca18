/*
 * Makes a random identifier: sixteen random bytes with the version and variant bits set over them,
 * written as 36 lower-case characters.
 */
#include "records/uuid.hpp"

#include <array>

#include "fw/platform/random_bytes.hpp"

namespace corvane::records {

std::string new_uuid_v4() {
  std::array<unsigned char, 16> b{};
  fw::platform::fill_random(b);
  // Only the high half is replaced: 0xa7 becomes 0x47, so the third group starts with 4.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  out.reserve(36);
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace corvane::records
