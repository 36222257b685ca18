#!/usr/bin/env bash
# scripts/check-os-calls against planted files: each system header fails it,
# and so does a call the standard library's or Asio's headers also make inline
# written directly, and a path into the system's own tree (/dev, /proc, /sys),
# under src/ and the framework's product side alike; member calls, our own
# functions of the same names, the standard library and the libraries we
# build on pass, and so does anything in the platform layer. Every other call
# is the symbol check's (check_symbols_test.sh).
set -euo pipefail
check=$1
source "$(dirname "$0")/../support/scripts/planted.sh"
while IFS= read -r line; do
  expect fail src/commands/x/planted.cpp "$line"
  expect fail framework/src/planted.cpp "$line"
done <<'CASES'
int r = getaddrinfo(host, port, &hints, &out);
int fd = ::socket(AF_INET, SOCK_STREAM, 0);
::connect(fd, addr, len);
::write(fd, data, size);
::close(fd);
int flags = fcntl(fd, F_GETFL);
ioctl(fd, FIONBIO, &on);
int fd = epoll_create1(0);
sigaction(SIGTERM, &action, nullptr);
pthread_create(&thread, nullptr, run, nullptr);
::nanosleep(&ts, nullptr);
for (auto& e : std::filesystem::directory_iterator("/dev/dri", ec)) {}
std::ifstream in("/proc/self/cmdline", std::ios::binary);
auto max = read_file("/sys/fs/cgroup/cpu.max");
auto cmdline = std::filesystem::path("/") / "proc" / "self" / "cmdline";
#include <unistd.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <netdb.h>
#include <pthread.h>
#include <malloc.h>
CASES
while IFS= read -r line; do
  expect pass src/commands/x/planted.cpp "$line"
  expect pass framework/platform/x/linux/planted.cpp "$line"
done <<'CASES'
auto r = co_await client->connect(ex, host, port);
socket.connect(endpoint);
asio::awaitable<Result> Client::connect(std::string host);
static Result connect(const Options& options);
auto s = catalogue.stat(name);
std::filesystem::status(path, ec);
co_await write(connection, text);
file.close();
std::memcpy(out, in, n);
std::snprintf(buf, sizeof buf, "%d", n);
std::fflush(stdout);
std::_Exit(101);
// fork() in a comment
auto text = "popen(";
// the platform reads /proc/self/cmdline
auto path = home / "dev" / "proc";
#include <boost/asio/ip/tcp.hpp>
#include <openssl/evp.h>
#include <string_view>
CASES
exit $((failures > 0))
