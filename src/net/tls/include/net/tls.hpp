#pragma once

namespace corvane::net {

// OpenSSL frees its locks and tables in an exit handler of its own, while threads
// that are not joined at exit may still be ending a TLS stream (a runtime worker
// releasing a connection); they would then lock freed state. Called by every TLS
// user before its first use: OpenSSL's state stays until the process has ended.
void keep_tls_state_for_the_process();

}  // namespace corvane::net
