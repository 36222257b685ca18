#!/usr/bin/env bash
# scripts/check-file-writes against planted files: each way of changing a file
# past storage fails it anywhere under src/ or the framework's product side;
# reads, and the same calls inside storage or a named place, pass.
set -euo pipefail
check=$1
source "$(dirname "$0")/../support/scripts/planted.sh"
while IFS= read -r line; do
  expect fail src/commands/x/src/planted.cpp "$line"
  expect fail src/app/shell/src/planted.cpp "$line"
  expect fail framework/src/planted.cpp "$line"
  expect pass src/storage/src/planted.cpp "$line"
done <<'CASES'
std::ofstream out(path);
std::basic_ofstream<char> out(path);
std::fstream io(path);
FILE* f = std::fopen(path.c_str(), "w");
std::filesystem::rename(from, to);
std::filesystem::remove(path, ec);
std::filesystem::create_directories(dir);
std::filesystem::copy_file(a, b);
std::filesystem::last_write_time(path, when);
std::filesystem::permissions(path, p);
std::filesystem::resize_file(path, 0);
namespace fs = std::filesystem; void f() { fs::remove_all(dir); }
namespace files = std::filesystem; void f() { files::rename(a, b); }
using std::filesystem::rename; void f() { rename(a, b); }
using namespace std::filesystem;
int fd = ::open(path, O_WRONLY | O_CREAT, 0600);
::unlink(path);
std::rename(from, to);
std::remove(path.c_str());
::mkdir(path, 0700);
auto w = storage::write_beside_now(path, text);
CASES
while IFS= read -r line; do expect pass src/commands/x/src/planted.cpp "$line"; done <<'CASES'
std::ifstream in(path);
bool there = std::filesystem::exists(path, ec);
namespace fs = std::filesystem; auto n = fs::file_size(p);
for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {}
auto end = std::remove(v.begin(), v.end(), x);
socket.open(protocol);
connection.rename(name);
// std::ofstream in a comment
auto text = "std::filesystem::remove(";
CASES
expect pass src/commands/automations/src/automations_file.cpp 'auto w = storage::write_beside_now(path, text);'
expect pass src/commands/whisper/speech/src/planted.cpp 'std::filesystem::remove_all(model_folder, ec);'
# The download and the updater write through storage and the platform, with no place of their own.
expect fail src/net/http/src/http.cpp 'FILE* f = std::fopen(path.c_str(), "wb");'
expect fail framework/plugins/updater/src/updater.cpp 'if (::rename(from.c_str(), to.c_str()) != 0) {}'
# The platform's own file steps are storage's and the framework's below it:
# under src/ a feature that reaches them (a download, the speech engine, which
# links them to read its weights) writes past storage all the same.
while IFS= read -r line; do
  expect fail src/net/http/src/planted.cpp "$line"
  expect fail src/commands/whisper/engine/src/planted.cpp "$line"
  expect pass src/storage/src/planted.cpp "$line"
  expect pass framework/plugins/updater/src/planted.cpp "$line"
done <<'CASES'
auto w = fw::platform::write_file_atomic(path, text);
auto f = fw::platform::create_new_file(path);
if (auto r = platform::rename_file(from, to); !r) {}
auto held = fw::platform::HeldFile::create(prefix);
using fw::platform::remove_file;
CASES
expect pass src/commands/whisper/engine/src/planted.cpp 'auto text = fw::platform::read_file(path, kMaxBytes);'
exit $((failures > 0))
