#pragma once
// Secrets at rest (tokens, passwords): a protected value is a text starting
// with a marker, so values stored in plain form by older versions still read.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fw::platform {

inline constexpr std::string_view kProtectedMarker = "protected:v1:";

inline bool is_protected(std::string_view stored) { return stored.starts_with(kProtectedMarker); }

class Secrets {
 public:
  virtual ~Secrets() = default;
  // The protected text for `plain`.
  virtual std::expected<std::string, std::string> protect(std::string_view plain) = 0;
  // The plain text: an unmarked value as it is; a marked value that does not
  // turn back (other user, lost key, altered text) gives nothing.
  virtual std::optional<std::string> reveal(std::string_view stored) = 0;
};

// AES-256-GCM with a random per-user key kept in `key_file()` (created on
// first use, mode 0600). The key file's place is asked for on every call.
std::shared_ptr<Secrets> make_aes_gcm_secrets(std::function<std::optional<std::filesystem::path>()> key_file);

}  // namespace fw::platform
