/*
 * Produces key and signature texts in minisign's layout with OpenSSL's Ed25519. Each signature
 * text carries two signatures made by the same key: one over the data or its digest, and one over
 * the first signature followed by the trusted comment. The two tampering helpers start from a
 * genuine text, decode it, change one detail and encode it again, so that the rest stays valid.
 */
#include "test_signer.hpp"

#include <stdexcept>
#include <vector>

#include <openssl/rand.h>

#include "fw/updater/minisign.hpp"

namespace updater_test {
namespace {

std::string b64(std::span<const std::uint8_t> bytes) { return fw::updater::base64_encode(bytes); }
std::string b64(const std::string& text) {
  return b64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string four_lines(std::span<const std::uint8_t> head, const std::string& comment,
                       std::span<const std::uint8_t> global) {
  return "untrusted comment: signature from minisign secret key\n" + b64(head) + "\ntrusted comment: " + comment +
         "\n" + b64(global) + "\n";
}

}  // namespace

TestKey::TestKey() {
  EVP_PKEY* raw = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &raw) != 1)
    throw std::runtime_error("Ed25519 key generation failed");
  EVP_PKEY_CTX_free(ctx);
  // The shared pointer now owns the key and frees it with OpenSSL's own function, so copies of a
  // TestKey share one key.
  key_.reset(raw, EVP_PKEY_free);
  RAND_bytes(id_.data(), int(id_.size()));
}

std::string TestKey::pubkey() const {
  std::array<std::uint8_t, 32> pk{};
  std::size_t len = pk.size();
  EVP_PKEY_get_raw_public_key(key_.get(), pk.data(), &len);
  // The encoded line holds 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
  std::vector<std::uint8_t> line{'E', 'd'};
  line.insert(line.end(), id_.begin(), id_.end());
  line.insert(line.end(), pk.begin(), pk.end());
  return b64("untrusted comment: minisign public key " + fw::updater::key_id_hex(id_) + "\n" + b64(line) + "\n");
}

std::array<std::uint8_t, 64> TestKey::raw_sign(std::span<const std::uint8_t> msg) const {
  std::array<std::uint8_t, 64> sig{};
  std::size_t len = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so no digest is named and the message is signed in one call.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
  EVP_DigestSign(ctx, sig.data(), &len, msg.data(), msg.size());
  EVP_MD_CTX_free(ctx);
  return sig;
}

std::string TestKey::sign(std::span<const std::uint8_t> data, bool prehashed, const std::string& comment) const {
  std::vector<std::uint8_t> msg(data.begin(), data.end());
  if (prehashed) {
    // The 64-byte BLAKE2b digest replaces the data as the signed message, and the second algorithm
    // letter below becomes 'D' to say so.
    msg.assign(64, 0);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), msg.data(), &n, EVP_blake2b512(), nullptr);
  }
  auto sig = raw_sign(msg);
  std::vector<std::uint8_t> head{'E', std::uint8_t(prehashed ? 'D' : 'd')};
  head.insert(head.end(), id_.begin(), id_.end());
  head.insert(head.end(), sig.begin(), sig.end());
  std::vector<std::uint8_t> global_msg(sig.begin(), sig.end());
  global_msg.insert(global_msg.end(), comment.begin(), comment.end());
  auto global = raw_sign(global_msg);
  return b64(four_lines(head, comment, global));
}

std::string TestKey::sign_then_alter_comment(std::span<const std::uint8_t> data) const {
  auto text = fw::updater::base64_decode(sign(data)).value();
  std::string s(text.begin(), text.end());
  // This relies on the default trusted comment of sign(). The search text and its replacement are
  // both 20 characters, and the second signature no longer covers the comment.
  auto at = s.find("timestamp:1765800000");
  s.replace(at, 20, "timestamp:1765800001");
  return b64(s);
}

std::string TestKey::sign_relabelled_legacy(std::span<const std::uint8_t> data) const {
  auto text = fw::updater::base64_decode(sign(data)).value();
  std::string s(text.begin(), text.end());
  auto first_end = s.find('\n') + 1;
  auto line_end = s.find('\n', first_end);
  auto head = fw::updater::base64_decode(s.substr(first_end, line_end - first_end)).value();
  // Neither signature covers this letter, so both stay intact while the label changes.
  head[1] = 'd';
  return b64(s.substr(0, first_end) + b64(head) + s.substr(line_end));
}

}  // namespace updater_test
