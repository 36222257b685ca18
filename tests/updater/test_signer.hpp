#pragma once
// A minisign-format signer for tests: a fresh Ed25519 key per instance.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <openssl/evp.h>

namespace updater_test {

class TestKey {
 public:
  TestKey();
  // The settings' "pubkey": base64 of the two-line public-key text.
  std::string pubkey() const;
  // The manifest's "signature": base64 of the four-line signature text. The
  // trusted comment names the release, as the release steps write it.
  std::string sign(std::span<const std::uint8_t> data, bool prehashed = true,
                   const std::string& trusted_comment = "Corvane 1.2.0 linux-x86_64 timestamp:1765800000") const;
  // The same signature with its trusted comment changed afterwards.
  std::string sign_then_alter_comment(std::span<const std::uint8_t> data) const;
  // A pre-hashed signature of `data` relabelled as the legacy form, which
  // would then claim to sign the 64-byte digest itself.
  std::string sign_relabelled_legacy(std::span<const std::uint8_t> data) const;

 private:
  std::array<std::uint8_t, 64> raw_sign(std::span<const std::uint8_t> msg) const;
  std::shared_ptr<EVP_PKEY> key_;
  std::array<std::uint8_t, 8> id_{};
};

}  // namespace updater_test
