#include "net/tls.hpp"

#include <openssl/crypto.h>

namespace corvane::net {

void keep_tls_state_for_the_process() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

namespace {
// Before main as well: a test's own TLS peer may be the first to use OpenSSL, and
// only the first initialisation decides whether the exit handler is set. The
// callers' calls keep this file in every program that uses TLS.
[[gnu::constructor]] void at_load() { keep_tls_state_for_the_process(); }
}  // namespace

}  // namespace corvane::net
