/*
 * Runs an HTTPS server on a thread of its own and answers each GET from a table of handlers keyed
 * by path. The constructor writes a fresh certificate and key to disk, loads them into the server,
 * binds a port and returns once the accept loop runs. route() may change the table while requests
 * are being served, so a mutex guards it. The endless and dripping bodies share a stop flag with
 * the host, which the destructor raises before it joins the thread.
 */
#include "fakes/update_host.hpp"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace corvane::fakes {
namespace {

// One certificate acts as both server identity and trust root, so a client that loads cert_path as
// its CA file can verify the host.
void write_self_signed(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  if (!key || !x) throw std::runtime_error("certificate generation failed");
  // The version field counts from zero, so 2 means X.509 v3, the version that allows the
  // extensions added below.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from one hour ago until 24 hours ahead, so a slightly late clock still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  // This points into x, so the entry added next changes the certificate in place and name must not
  // be freed.
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // Clients match an IP address against the subject alternative name, and CA:TRUE lets the
  // certificate serve as its own issuer.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, {NID_basic_constraints, "CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    // X509_add_ext stores a copy, so the extension built here is still ours to free.
    X509_EXTENSION_free(ext);
  }
  // The signature covers the fields above, so any change to x has to come before it.
  X509_sign(x, key, EVP_sha256());
  FILE* f = std::fopen(cert_path.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key_path.c_str(), "w");
  // The null cipher writes the key unencrypted, so the server can load it without a passphrase.
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(key);
}

}  // namespace

UpdateHost::UpdateHost(const std::filesystem::path& dir)
    : cert_((dir / "host-cert.pem").string()), key_((dir / "host-key.pem").string()) {
  write_self_signed(cert_, key_);
  server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
  if (!server_->is_valid()) throw std::runtime_error("TLS server did not start");
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Handler h;
    {
      // The handler is copied under the lock and run after it, so a handler may itself call
      // route() without deadlock.
      std::lock_guard lock(mutex_);
      auto it = routes_.find(req.path);
      if (it != routes_.end()) h = it->second;
    }
    // An empty handler set through route() ends in 404, just like an unknown path.
    if (h) h(req, res);
    else res.status = 404;
  });
  // Binding before the thread starts means port_ is settled before url() can be called.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateHost::~UpdateHost() {
  *stopping_ = true;
  // The flag must be up first: the accept loop waits for its workers when it ends, and an unending
  // body would keep the join waiting.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string UpdateHost::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void UpdateHost::route(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

UpdateHost::Handler UpdateHost::json(std::string body) {
  return [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); };
}

UpdateHost::Handler UpdateHost::bytes(std::string body) {
  return [body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  };
}

UpdateHost::Handler UpdateHost::chunked(std::string body) {
  return [body](const httplib::Request&, httplib::Response& res) {
    // The library calls this again with offset advanced by what was written. A 10000-byte body
    // goes out as 4096, 4096 and 1808 bytes, then done() closes it.
    res.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
      if (offset < body.size()) {
        sink.write(body.data() + offset, std::min<std::size_t>(4096, body.size() - offset));
      } else {
        sink.done();
      }
      return true;
    });
  };
}

UpdateHost::Handler UpdateHost::truncated(std::string body) {
  return [body](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body.size(), "application/octet-stream",
                             [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // For a 10-byte body the first call sends 5 bytes and the second,
                               // at offset 5, returns false with 5 still owed.
                               if (offset >= body.size() / 2) return false;  // drops the connection
                               sink.write(body.data(), body.size() / 2);
                               return true;
                             });
  };
}

UpdateHost::Handler UpdateHost::status(int code) {
  return [code](const httplib::Request&, httplib::Response& res) {
    res.status = code;
    res.set_content("server error", "text/plain");
  };
}

UpdateHost::Handler UpdateHost::endless(int code, std::optional<std::uint64_t> announced, std::string location) {
  // The handler holds its own share of the flag and not the host, so the flag lives as long as any
  // copy of the handler.
  auto stopping = stopping_;
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = code;
    if (!location.empty()) res.set_header("Location", location);
    auto provide = [stopping](std::size_t, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, 'x');
      // A false return ends the body. The flag is read once per 64 KiB block.
      return !*stopping && sink.is_writable() && sink.write(block.data(), block.size());
    };
    if (announced) {
      res.set_content_provider(*announced, "application/octet-stream",
                               [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return provide(offset, sink);
                               });
    } else {
      res.set_chunked_content_provider("application/octet-stream", provide);
    }
  };
}

UpdateHost::Handler UpdateHost::dripping(std::chrono::milliseconds every) {
  auto stopping = stopping_;
  return [=](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [=](std::size_t, httplib::DataSink& sink) {
      // The pause is the fake's own pace, not a wait in a test.
      std::this_thread::sleep_for(every);
      // The flag is read after the pause, so stopping the host can take up to one `every` longer.
      return !*stopping && sink.is_writable() && sink.write("x", 1);
    });
  };
}

int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port asks the kernel to pick a free port, which getsockname then reads back.
  // The socket is closed without ever listening.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace corvane::fakes
