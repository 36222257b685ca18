#pragma once
// Protecting and revealing the secret fields of stored records.
#include <optional>
#include <string>

#include "app/log.hpp"
#include "storage/folders.hpp"

namespace corvane::settings {

inline std::expected<void, std::string> protect_secret(std::string& value) {
  auto p = storage::secrets().protect(value);
  if (!p) return std::unexpected("could not protect a secret: " + p.error());
  value = std::move(*p);
  return {};
}

// A protected optional value that does not turn back becomes none.
inline void reveal_optional_secret(std::optional<std::string>& value, const char* what) {
  if (!value) return;
  value = storage::secrets().reveal(*value);
  if (!value) log::module("settings")->warn("[Settings] The stored {} could not be decrypted; treating it as absent", what);
}

// An account whose token does not turn back is dropped.
template <class Account>
void reveal_secret(std::optional<Account>& account, std::string Account::*token, const char* what) {
  if (!account) return;
  auto plain = storage::secrets().reveal((*account).*token);
  if (plain) {
    (*account).*token = std::move(*plain);
    return;
  }
  log::module("settings")->warn("[Settings] The stored {} could not be decrypted; treating it as absent", what);
  account.reset();
}

}  // namespace corvane::settings
