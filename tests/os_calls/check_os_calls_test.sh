#!/usr/bin/env bash
# scripts/check-os-calls against planted files: each system call and header
# fails it, and so does a path into the system's own tree (/dev, /proc, /sys),
# under src/ and the framework's product side alike; member calls,
# our own functions of the same names, the standard library and the libraries
# we build on pass, and so does anything in the platform layer.
set -euo pipefail
check=$1
source "$(dirname "$0")/../support/scripts/planted.sh"
export CHECK_OS_CALLS_CACHE=$root.names
while IFS= read -r line; do
  expect fail src/commands/x/planted.cpp "$line"
  expect fail framework/src/planted.cpp "$line"
done <<'CASES'
int r = getaddrinfo(host, port, &hints, &out);
void* p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
statvfs(path, &s);
getrandom(buf, n, 0);
setrlimit(RLIMIT_NOFILE, &l);
pthread_setname_np(pthread_self(), "x");
prctl(PR_SET_NAME, "x");
int fd = ::socket(AF_INET, SOCK_STREAM, 0);
::connect(fd, addr, len);
if (::stat(path, &st) == 0) {}
fstat(fd, &st);
pid_t pid = fork();
execvp(argv[0], argv.data());
FILE* p = popen("ls", "r");
int rc = std::system("ls");
::kill(pid, SIGTERM);
::write(fd, data, size);
int fd = inotify_init1(IN_NONBLOCK);
void* h = dlopen("libx.so", RTLD_NOW);
hostent* h = gethostbyname(name);
const char* home = std::getenv("HOME");
FILE* f = std::fopen(path, "wb");
::_exit(1);
malloc_trim(0);
posix_spawn(&pid, path, nullptr, nullptr, argv, envp);
for (auto& e : std::filesystem::directory_iterator("/dev/dri", ec)) {}
std::ifstream in("/proc/self/cmdline", std::ios::binary);
auto max = read_file("/sys/fs/cgroup/cpu.max");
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
