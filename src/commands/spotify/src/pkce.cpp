/*
 * Turns a PKCE verifier into its S256 challenge: the SHA-256 digest of its bytes, written in
 * URL-safe base64 without "=" padding.
 */
#include "commands/spotify/pkce.hpp"

#include <openssl/sha.h>

#include <cstdint>

namespace corvane::spotify {

std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    bits = (bits << 8) | data[i];
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 0x3f];
    }
  }
  // The 2 or 4 bits left over are shifted up to fill one last character: a 32-byte digest gives
  // 43.
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3f];
  return out;
}

std::string challenge_of(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

}  // namespace corvane::spotify
