#pragma once
// The hash shared by the asset embedding tool and the asset lookup. One 64-bit
// hash of the path picks a bucket and, with the bucket's displacement pair,
// the slot, so a lookup costs one hash and one comparison.
#include <cstdint>
#include <string_view>

namespace fw {

constexpr std::uint64_t asset_hash(std::string_view path) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // splitmix64 finaliser: FNV's low bits alone are too weak for the slot maths.
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

constexpr std::uint32_t asset_bucket(std::uint64_t h, std::uint32_t buckets) {
  return static_cast<std::uint32_t>((h >> 40) % buckets);
}

constexpr std::uint32_t asset_slot(std::uint64_t h, std::uint32_t d0, std::uint32_t d1, std::uint32_t slots) {
  const std::uint64_t f1 = h & 0xfffff;
  const std::uint64_t f2 = ((h >> 20) & 0xfffff) | 1;
  return static_cast<std::uint32_t>((f1 + d0 * f2 + d1) % slots);
}

}  // namespace fw
