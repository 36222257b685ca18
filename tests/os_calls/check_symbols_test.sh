#!/usr/bin/env bash
# scripts/check-symbols against planted objects: each case is compiled alone
# and placed, as an object of the floor named, in a scratch build tree of its
# own; one run of the check then reads every tree, each alone.
# Calls written past the text checks' reach (found by argument-dependent
# lookup, through a macro, a pointer or a using directive, inside Boost's
# header-only process and library loading) fail; the same calls in the floor
# that owns them pass, and so does what only computes.
set -euo pipefail
check=$1
cxx=${CXX:-g++}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
mkdir -p "$root/cases" "$root/objects" "$root/trees"
# The includes and declarations every case shares, precompiled once.
cat >"$root/preamble.hpp" <<'CODE'
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
namespace fw::platform {
bool write_file_atomic(const std::filesystem::path&, const std::string&);
bool rename_file(const std::filesystem::path&, const std::filesystem::path&);
std::string read_file(const std::filesystem::path&, unsigned long);
}
namespace corvane::storage { void write_beside_now(const std::filesystem::path&); }
using path = std::filesystem::path;
CODE
"$cxx" -std=c++23 -O0 -w -x c++-header "$root/preamble.hpp" -o "$root/preamble.hpp.gch"
# Each case compiles once (all of them side by side, below); its object is
# then placed in each floor named. `plant WANT LABEL OBJECT FLOOR...` makes a
# tree holding OBJECT in every FLOOR, which the check must say WANT of. The
# trees' names hold a space and an ".o:", which nm's lines must not be split at.
trees=() wants=() labels=()
plant() {
  local want=$1 label=$2 object=$3 tree floor
  shift 3
  tree="$root/trees/${#trees[@]} build.o: x"
  for floor in "$@"; do
    mkdir -p "$tree/$floor/CMakeFiles/planted.dir"
    echo "$object $tree/$floor/CMakeFiles/planted.dir/planted.o" >>"$root/placed"
  done
  trees+=("$tree") wants+=("$want") labels+=("$label")
}
case_object() {
  local body=$1 key
  key=$(printf '%s' "$body" | md5sum | cut -c1-16)
  [[ -f $root/cases/$key.cpp ]] ||
    printf '#include "preamble.hpp"\nvoid planted(path p, path q, const char* s) {\n  (void)p; (void)q; (void)s;\n%s\n}\n' \
      "$body" >"$root/cases/$key.cpp"
  echo "$root/objects/$key.o"
}
expect() {
  local want=$1 floor=$2 body=$3
  plant "$want" "$floor: $body" "$(case_object "$body")" "$floor"
}

# Changing files: past storage they fail, in storage they pass.
while IFS= read -r body; do
  expect fail src/commands/x "$body"
  expect fail framework "$body"
  expect pass src/storage "$body"
done <<'CASES'
rename(p, q);
remove(p);
copy_file(p, q);
create_directories(p);
last_write_time(p, std::filesystem::file_time_type::clock::now());
using namespace std; filesystem::remove_all(p);
namespace fs = std::filesystem; fs::permissions(p, fs::perms::owner_all);
std::ofstream out(p); out << "x";
std::fstream io(p);
CASES

# The system's calls: everywhere but the platform layer they fail.
while IFS= read -r body; do
  expect fail src/commands/x "$body"
  expect fail src/storage "$body"
  expect fail framework "$body"
  expect pass framework/platform/x "$body"
done <<'CASES'
auto opener = &std::fopen; std::FILE* f = opener(s, "w"); (void)f;
std::FILE* f = std::fopen(s, "r"); (void)f;
int r = std::rename(s, s); (void)r;
const char* home = std::getenv("HOME"); (void)home;
const char* home = (std::getenv)("HOME"); (void)home;
auto get = &std::getenv; (void)get("HOME");
int rc = std::system("true"); (void)rc;
void* m = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, 0, 0); (void)m;
struct statvfs v; statvfs(s, &v);
char b[8]; (void)getrandom(b, sizeof b, 0);
rlimit l{}; setrlimit(RLIMIT_NOFILE, &l);
prctl(PR_SET_NAME, "x");
struct stat st; (void)::stat(s, &st); (void)fstat(0, &st);
pid_t pid = fork(); (void)pid;
char* argv[] = {nullptr}; execvp(s, argv);
std::FILE* p2 = popen("ls", "r"); (void)p2;
::kill(1, SIGTERM);
(void)inotify_init1(IN_NONBLOCK);
void* h = dlopen("libx.so", RTLD_NOW); (void)h;
hostent* host = gethostbyname(s); (void)host;
::_exit(1);
malloc_trim(0);
pid_t child; char* args[] = {nullptr}; posix_spawn(&child, s, nullptr, nullptr, args, nullptr);
int fd = ::open(s, O_WRONLY | O_CREAT, 0600); (void)fd;
::unlink(s);
::mkdir(s, 0700);
CASES

# A macro hides the name from any text check.
expect fail src/commands/x '
#define ENV_OF std::get##env
  (void)ENV_OF("HOME");'

# A weak reference is a call all the same.
expect fail src/commands/x '
#pragma weak getenv
  (void)std::getenv("HOME");'
cat >"$root/cases/weak.cpp" <<'CODE'
#include <filesystem>
namespace std::filesystem { bool remove(const path&) __attribute__((weak)); }
bool planted_weak(const std::filesystem::path& p) { return std::filesystem::remove(p); }
CODE
plant fail "src/commands/x: a weak std::filesystem::remove" "$root/objects/weak.o" src/commands/x
plant pass "src/storage: a weak std::filesystem::remove" "$root/objects/weak.o" src/storage

# Boost's header-only process and library loading reach the system inline.
cat >"$root/cases/boost.cpp" <<'CODE'
#define BOOST_DLL_USE_STD_FS
#include <boost/dll/shared_library.hpp>
#include <boost/process/system.hpp>
int planted_process() { return boost::process::system("/bin/true"); }
bool planted_library() { boost::dll::shared_library lib("libm.so.6"); return lib.is_loaded(); }
CODE
for floor in src/commands/x framework/platform/x; do
  want=fail; [[ $floor == framework/* ]] && want=pass
  plant $want "$floor: Boost.Process and Boost.DLL" "$root/objects/boost.o" $floor
done

# An Asio listener listens in the loopback listener's library alone.
cat >"$root/cases/listener.cpp" <<'CODE'
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
void planted_listener() { boost::asio::io_context io; boost::asio::ip::tcp::acceptor a(io); a.open(boost::asio::ip::tcp::v4()); a.listen(); }
CODE
plant fail "src/commands/x: an Asio listener" "$root/objects/listener.o" src/commands/x
plant fail "framework/x: an Asio listener" "$root/objects/listener.o" framework/x
plant pass "src/net/local_server: an Asio listener" "$root/objects/listener.o" src/net/local_server

# What only computes, prints or waits passes everywhere.
while IFS= read -r body; do
  expect pass src/commands/x "$body"
done <<'CASES'
char buf[32]; std::snprintf(buf, sizeof buf, "%s", s); std::memcpy(buf, s, 1);
auto n = std::strtol(s, nullptr, 10); (void)n;
bool there = std::filesystem::exists(p) && std::filesystem::is_directory(q); (void)there;
std::ifstream in(p); std::string line; std::getline(in, line);
auto abs = std::filesystem::absolute(p); (void)abs;
CASES

# The platform's own file steps are storage's, and the framework's below it:
# under src/ a feature that reaches them writes past storage all the same.
while IFS= read -r body; do
  expect fail src/net/http "$body"
  expect fail src/commands/whisper/engine "$body"
  expect pass src/storage "$body"
  expect pass framework/plugins/updater "$body"
done <<'CASES'
(void)fw::platform::write_file_atomic(p, "x");
using fw::platform::rename_file; (void)rename_file(p, q);
CASES
expect pass src/commands/whisper/engine '(void)fw::platform::read_file(p, 10);'
expect pass src/commands/whisper/speech 'std::filesystem::remove_all(p);'

# The old file's copy is the automations' alone.
expect pass src/commands/automations 'corvane::storage::write_beside_now(p);'
expect fail src/commands/x 'corvane::storage::write_beside_now(p);'

# Boost.JSON compiled in one object passes; a second copy, a test's too, fails.
echo '#include <boost/json/src.hpp>' >"$root/cases/json.cpp"
plant pass "Boost.JSON compiled in src/commands/x" "$root/objects/json.o" src/commands/x
plant fail "Boost.JSON compiled in src/commands/x and tests/x" "$root/objects/json.o" src/commands/x tests/x

# Compile every case, two at a time or more, and place the objects.
ls "$root/cases"/*.cpp | xargs -P "$(nproc)" -I{} sh -c '
  case=$1 cxx=$2 root=$3
  object=$root/objects/$(basename "$case" .cpp).o
  "$cxx" -std=c++23 -O0 -w -I"$root" -c "$case" -o "$object" 2>"$object.log" ||
    { echo "does not compile: $case"; sed 1,3d "$case" | head -3; head -5 "$object.log"; }' _ {} "$cxx" "$root" >&2
while read -r object place; do
  ln "$object" "$place" 2>/dev/null || { echo "not built: $object"; failures=$((failures + 1)); }
done <"$root/placed"

# One run reads every tree; each says pass or fail on its own lines.
"$check" "${trees[@]}" >"$root/said" || true
for i in "${!trees[@]}"; do
  tree=${trees[$i]}
  if grep -qF "$tree: Calls past their floor" "$root/said"; then got=fail
  elif grep -qF "$tree: every object's calls stay in their floors" "$root/said"; then got=pass
  else got="nothing said"; fi
  if [[ $got != "${wants[$i]}" ]]; then echo "expected ${wants[$i]}, got $got: ${labels[$i]}"; failures=$((failures + 1)); fi
done
# Alone, a tree's result is the check's exit status.
for i in 0 2; do
  if "$check" "${trees[$i]}" >/dev/null; then got=pass; else got=fail; fi
  [[ $got == "${wants[$i]}" ]] || { echo "expected ${wants[$i]} alone, got $got: ${labels[$i]}"; failures=$((failures + 1)); }
done

exit $((failures > 0))
