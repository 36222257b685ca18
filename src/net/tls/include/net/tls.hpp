#pragma once
#include <string>

namespace corvane::net {

// OpenSSL frees its locks and tables in an exit handler of its own, while threads
// that are not joined at exit may still be ending a TLS stream (a runtime worker
// releasing a connection); they would then lock freed state. Called by every TLS
// user before its first use: OpenSSL's state stays until the process has ended.
void keep_tls_state_for_the_process();

// The trust store of every TLS client (HTTP and WebSocket) whose request names
// none: the "--ca-file" option, a test's own peer. Empty restores the system store.
void set_default_ca_file(std::string path);
// `named` when not empty, else the default above ("" for the system store).
std::string ca_file_or_default(const std::string& named);

}  // namespace corvane::net
