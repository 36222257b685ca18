#pragma once
// Marks values without real protection: the stored text is the marker and
// the plain text reversed.
#include <string>

#include "fw/platform/secrets.hpp"

namespace fw::platform {

class FakeSecrets : public Secrets {
 public:
  std::expected<std::string, std::string> protect(std::string_view plain) override {
    return std::string(kProtectedMarker) + std::string(plain.rbegin(), plain.rend());
  }
  std::optional<std::string> reveal(std::string_view stored) override {
    if (!is_protected(stored)) return std::string(stored);
    stored.remove_prefix(kProtectedMarker.size());
    return std::string(stored.rbegin(), stored.rend());
  }
};

}  // namespace fw::platform
