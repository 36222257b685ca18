// A model file as the speech engine maps it: the header length, the JSON
// header and every tensor's range checked against the file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "whisper/safetensors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = corvane::whisper::SafetensorsFile::parse(std::span(reinterpret_cast<const std::byte*>(data), size));
  if (!file) return 0;
  // Every view the parse accepted must lie inside the input.
  for (const auto& [name, tensor] : (*file)->tensors()) {
    [[maybe_unused]] volatile std::byte sink{};  // each byte read, so the sanitizer checks it
    for (auto b : tensor.bytes) sink = b;
    (void)tensor.element_count();
  }
  return 0;
}
