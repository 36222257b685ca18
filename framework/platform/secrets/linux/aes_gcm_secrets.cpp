/*
 * Encrypts short texts with AES-256-GCM and stores them as the marker followed by the base64 of
 * nonce, ciphertext and tag. Protecting loads the key, making one if there is none, while
 * revealing unpacks the same layout and needs the key that already exists. The marker is fed to
 * the cipher as authenticated data on both sides, so changing it makes existing values unreadable.
 * Errors come back as values: a message when protecting, nothing when revealing.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <vector>

#include "fw/platform/files.hpp"
#include "fw/platform/secrets.hpp"

namespace fw::platform {
namespace {

constexpr std::size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;
using Key = std::array<unsigned char, kKeySize>;

// Each started group of 3 bytes takes 4 characters: 28 bytes make 10 groups, so 40 characters.
// EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator.
std::string base64(const std::vector<unsigned char>& data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Gives nothing for empty text, a length that is not a multiple of 4, or text the decoder refuses.
std::optional<std::vector<unsigned char>> unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off here: 40
  // characters decode to 30 bytes, and a final "==" leaves 28. Without this the tag would be
  // looked for in the wrong place.
  std::size_t size = static_cast<std::size_t>(n);
  if (text.ends_with("==")) size -= 2;
  else if (text.ends_with("=")) size -= 1;
  out.resize(size);
  return out;
}

class AesGcmSecrets : public Secrets {
 public:
  explicit AesGcmSecrets(std::function<std::optional<std::filesystem::path>()> key_file)
      : key_file_(std::move(key_file)) {}

  std::expected<std::string, std::string> protect(std::string_view plain) override {
    auto key = load_key(true);
    if (!key) return std::unexpected(key.error());
    // Layout: 12 bytes of nonce, the ciphertext, 16 bytes of tag. GCM ciphertext is as long as the
    // plain text, so 5 characters give 33 bytes.
    std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
    // A fresh nonce for each value: GCM loses its protection when one repeats under the same key.
    if (RAND_bytes(out.data(), kNonceSize) != 1) return std::unexpected(std::string("no random source"));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The chain stops at the first failing step. The update without an output buffer adds the
    // marker as authenticated data and must come before the text; the tag can be fetched only
    // after the final step.
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->data(), out.data()) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kProtectedMarker.data()),
                                static_cast<int>(kProtectedMarker.size())) == 1 &&
              EVP_EncryptUpdate(ctx, out.data() + kNonceSize, &len,
                                reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, out.data() + kNonceSize + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + kNonceSize + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::unexpected(std::string("encryption failed"));
    return std::string(kProtectedMarker) + base64(out);
  }

  std::optional<std::string> reveal(std::string_view stored) override {
    if (!is_protected(stored)) return std::string(stored);
    auto data = unbase64(stored.substr(kProtectedMarker.size()));
    // Keeps the subtraction below from wrapping around; exactly 28 bytes is an encrypted empty
    // text.
    if (!data || data->size() < kNonceSize + kTagSize) return std::nullopt;
    // Does not create a key, since a new one could not open a value made with another.
    auto key = load_key(false);
    if (!key) return std::nullopt;
    const std::size_t size = data->size() - kNonceSize - kTagSize;
    std::string plain(size, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The tag must be set before the final step, which checks it. Until that succeeds, the bytes
    // in `plain` are unverified, so a failure drops them.
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->data(), data->data()) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kProtectedMarker.data()),
                                static_cast<int>(kProtectedMarker.size())) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, data->data() + kNonceSize,
                                static_cast<int>(size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, data->data() + kNonceSize + size) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return plain;
  }

 private:
  // Returns the stored key, or with `create` makes one when the file does not exist. A file of the
  // wrong size is an error and is not replaced, as that would lose the values encrypted with its
  // key.
  std::expected<Key, std::string> load_key(bool create) {
    auto path = key_file_();
    if (!path) return std::unexpected(std::string("Could not find data directory"));
    // The second round is for a lost race: the write refused to replace a file, so the next read
    // should find the other writer's key.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto text = read_file(*path);
      if (!text) return std::unexpected(text.error());
      if (*text) {
        if ((*text)->size() != kKeySize) return std::unexpected(std::string("the secret key file is damaged"));
        Key key;
        std::copy((*text)->begin(), (*text)->end(), key.begin());
        return key;
      }
      if (!create) return std::unexpected(std::string("no secret key"));
      Key key;
      if (RAND_bytes(key.data(), kKeySize) != 1) return std::unexpected(std::string("no random source"));
      std::error_code ec;
      std::filesystem::create_directories(path->parent_path(), ec);
      auto written = write_file_atomic(*path, std::string_view(reinterpret_cast<const char*>(key.data()), kKeySize),
                                       {.mode = 0600, .no_replace = true});
      if (written) return key;
      // Another writer made the key first: read theirs.
    }
    return std::unexpected(std::string("could not create the secret key"));
  }

  std::function<std::optional<std::filesystem::path>()> key_file_;
};

}  // namespace

std::shared_ptr<Secrets> make_aes_gcm_secrets(std::function<std::optional<std::filesystem::path>()> key_file) {
  return std::make_shared<AesGcmSecrets>(std::move(key_file));
}

}  // namespace fw::platform
