// settings.json and app_settings.json as the record codec reads them: the text
// parser, the held-value decoding and the write/read round trip.
#include <cstdint>
#include <string_view>

#include "commands/settings/records.hpp"

namespace {

using namespace corvane;

template <class T>
void read_all_ways(std::string_view text) {
  if (auto tree = records::parse_text(text)) (void)records::read_value<T>(records::to_json(*tree));
  auto read = records::read_text<T>(text);
  if (!read) return;
  // What was read must be written in a form that reads back the same.
  auto again = records::read_text<T>(records::write_pretty(*read));
  if (!again || !(*again == *read)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  read_all_ways<settings::PersistedSettings>(text);
  read_all_ways<settings::AppSettings>(text);
  return 0;
}
