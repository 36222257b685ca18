#pragma once
// minisign public keys and signatures, checked with OpenSSL's Ed25519.
//
// Public key text:  "untrusted comment: ...\n" + base64("Ed" + key id[8] + key[32])
// Signature text:   "untrusted comment: ...\n" + base64(alg[2] + key id[8] + sig[64])
//                   "trusted comment: ...\n"   + base64(global sig[64])
// alg "ED" signs the file's BLAKE2b-512 hash, and only that form is accepted:
// the legacy "Ed" signs the file itself, so a hash signed as "ED" and
// relabelled "Ed" would pass as a 64-byte file. The global signature covers
// sig[64] followed by the trusted comment.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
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

using Digest = std::array<std::uint8_t, 64>;  // BLAKE2b-512

// A file's digest as it arrives, piece by piece.
class FileDigest {
 public:
  FileDigest();
  ~FileDigest();
  FileDigest(const FileDigest&) = delete;
  FileDigest& operator=(const FileDigest&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  std::expected<Digest, std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct Signature {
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
// The same for a file known by its digest.
std::expected<void, std::string> verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest);
// Only the key and the trusted comment, which can be checked before the file is at hand.
std::expected<void, std::string> verify_trusted_comment(const PublicKey& key, const Signature& signature);

// Key id as minisign prints it (the little-endian number in upper-case hex).
std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id);

}  // namespace fw::updater
