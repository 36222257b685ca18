#pragma once
// A CA and a leaf certificate for 127.0.0.1 and localhost, made in memory.
#include <string>

namespace corvane::fakes {

struct ThrowawayCertificates {
  std::string ca_pem;
  std::string leaf_pem;
  std::string leaf_key_pem;
};

ThrowawayCertificates make_throwaway_certificates();

}  // namespace corvane::fakes
