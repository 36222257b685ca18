#!/usr/bin/env bash
# scripts/check-os-calls against planted files: each system call (bare, or
# reached through a header that Asio brings in anyway) fails it; member calls
# and our own functions of the same names pass.
set -euo pipefail
check=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/src"
failures=0
expect() {
  local want=$1 line=$2
  printf '%s\n' "$line" >"$root/src/planted.cpp"
  if "$check" "$root" >/dev/null; then got=pass; else got=fail; fi
  if [[ $got != "$want" ]]; then echo "expected $want, got $got: $line"; failures=$((failures + 1)); fi
}
while IFS= read -r line; do expect fail "$line"; done <<'CASES'
int r = getaddrinfo(host, port, &hints, &out);
void* p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
munmap(p, n);
statvfs(path, &s);
getrandom(buf, n, 0);
setrlimit(RLIMIT_NOFILE, &l);
getrlimit(RLIMIT_NOFILE, &l);
pthread_setname_np(pthread_self(), "x");
prctl(PR_SET_NAME, "x");
int fd = ::socket(AF_INET, SOCK_STREAM, 0);
int fd = socket(AF_INET, SOCK_STREAM, 0);
::connect(fd, addr, len);
connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
if (::stat(path, &st) == 0) {}
if (stat(path.c_str(), &st) == 0) {}
fstat(fd, &st);
::lstat(path, &st);
#include <netdb.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/random.h>
CASES
while IFS= read -r line; do expect pass "$line"; done <<'CASES'
auto r = co_await client->connect(ex, host, port);
socket.connect(endpoint);
asio::awaitable<Result> Client::connect(std::string host);
static Result connect(const Options& options);
auto s = catalogue.stat(name);
std::filesystem::status(path, ec);
CASES
exit $((failures > 0))
