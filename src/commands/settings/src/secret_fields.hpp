#pragma once
// Protecting and revealing the secret fields of stored records.
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "log/log.hpp"
#include "storage/folders.hpp"

namespace corvane::settings {

inline std::expected<void, std::string> protect_secret(std::string& value) {
  auto p = storage::secrets().protect(value);
  if (!p) return std::unexpected("could not protect a secret: " + p.error());
  value = std::move(*p);
  return {};
}

// Whether this stored value is met undecryptable for the first time in this
// run: every load meets it again, the log needs it once.
inline bool first_failure(const std::string& stored) {
  static std::mutex mutex;
  static std::set<std::string> seen;
  std::lock_guard lock(mutex);
  return seen.insert(stored).second;
}

inline void warn_undecryptable(const std::string& stored, const char* what) {
  if (first_failure(stored))
    log::module("settings")->warn("[Settings] The stored {} could not be decrypted; treating it as absent", what);
}

// A protected optional value that does not turn back becomes none; the stored
// text is returned so that a write-back can keep it.
inline std::optional<std::string> reveal_optional_secret(std::optional<std::string>& value, const char* what) {
  if (!value) return std::nullopt;
  auto plain = storage::secrets().reveal(*value);
  if (plain) {
    value = std::move(*plain);
    return std::nullopt;
  }
  warn_undecryptable(*value, what);
  return std::exchange(value, std::nullopt);
}

// An account whose token does not turn back is dropped; it is returned as
// stored so that a write-back can keep it.
template <class Account>
std::optional<Account> reveal_secret(std::optional<Account>& account, std::string Account::*token, const char* what) {
  if (!account) return std::nullopt;
  auto plain = storage::secrets().reveal((*account).*token);
  if (plain) {
    (*account).*token = std::move(*plain);
    return std::nullopt;
  }
  warn_undecryptable((*account).*token, what);
  return std::exchange(account, std::nullopt);
}

}  // namespace corvane::settings
