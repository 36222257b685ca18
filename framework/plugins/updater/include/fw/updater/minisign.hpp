#pragma once
// minisign public keys and signatures, checked with OpenSSL's Ed25519.
//
// Public key text:  "untrusted comment: ...\n" + base64("Ed" + key id[8] + key[32])
// Signature text:   "untrusted comment: ...\n" + base64(alg[2] + key id[8] + sig[64])
//                   "trusted comment: ...\n"   + base64(global sig[64])
// alg "Ed" signs the file itself, "ED" its BLAKE2b-512 hash; the global
// signature covers sig[64] followed by the trusted comment.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw::updater {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signed message is BLAKE2b-512 of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the two-line text itself or its base64 form (as the settings carry it).
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// Accepts the four-line signature text itself or its base64 form (as the manifest carries it).
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks `data` against the signature and the key, trusted comment included.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data);

// Key id as minisign prints it (the little-endian number in upper-case hex).
std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id);

}  // namespace fw::updater
