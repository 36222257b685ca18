// Argument decoding through the command table. An input is a command name on
// its first line (a name the table lacks picks a command by its hash, so
// mutations of the name still reach a command) and the invoke's JSON
// arguments after it, parsed as the page's and the driver's messages are.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "fw/invoke_message.hpp"

namespace {

using namespace corvane;

const dispatch::Bindings& table() {
  static const dispatch::Bindings bindings = [] {
    dispatch::Bindings b;
    dispatch::bind_all_command_modules(b);
    return b;
  }();
  return bindings;
}

const std::vector<std::string>& names() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (const auto& info : table().surface()) out.push_back(info.name);
    return out;
  }();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  std::string name(input.substr(0, newline));
  std::string_view args = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  const dispatch::Binding* binding = table().find(name);
  if (!binding) {
    name = names()[std::hash<std::string>{}(name) % names().size()];
    binding = table().find(name);
  }
  // Wrapped as the bridge wraps it, so the depth bound applies as it does there.
  auto message = fw::parse_invoke_message("{\"args\":" + std::string(args) + "}");
  if (message.value.is_discarded() || !message.too_deep.empty()) return 0;
  (void)binding->decode(name, fw::Payload(std::move(message.value["args"])));
  return 0;
}
