#include "net/tls.hpp"

#include <openssl/crypto.h>

#include <mutex>

namespace corvane::net {

void keep_tls_state_for_the_process() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

namespace {
std::mutex ca_lock;
std::string default_ca;
}  // namespace

void set_default_ca_file(std::string path) {
  std::lock_guard g(ca_lock);
  default_ca = std::move(path);
}

std::string ca_file_or_default(const std::string& named) {
  if (!named.empty()) return named;
  std::lock_guard g(ca_lock);
  return default_ca;
}

namespace {
// Before main as well: a test's own TLS peer may be the first to use OpenSSL, and
// only the first initialisation decides whether the exit handler is set. The
// callers' calls keep this file in every program that uses TLS.
[[gnu::constructor]] void at_load() { keep_tls_state_for_the_process(); }
}  // namespace

}  // namespace corvane::net
