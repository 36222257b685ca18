#pragma once
// Read-only view of a safetensors file: an 8-byte little-endian header length,
// a JSON header naming each tensor's dtype, shape and byte range, then the data.
// The file is memory-mapped; every number of the header is checked against the
// file before anything is read, so a damaged or hostile file is refused.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fw::platform {
class MappedFile;
}

namespace corvane::whisper {

enum class DType { F32, F16, BF16 };

struct TensorView {
  DType dtype;
  std::vector<std::size_t> shape;
  std::span<const std::byte> bytes;

  std::size_t element_count() const;
};

class SafetensorsFile {
 public:
  static std::expected<std::shared_ptr<SafetensorsFile>, std::string> open(
      const std::filesystem::path& path);
  // The same checks on bytes already in memory (the span must outlive the object).
  static std::expected<std::shared_ptr<SafetensorsFile>, std::string> parse(
      std::span<const std::byte> file);

  ~SafetensorsFile();
  SafetensorsFile(const SafetensorsFile&) = delete;
  SafetensorsFile& operator=(const SafetensorsFile&) = delete;

  const TensorView* find(const std::string& name) const;
  const std::map<std::string, TensorView>& tensors() const { return tensors_; }

 private:
  SafetensorsFile() = default;
  std::unique_ptr<fw::platform::MappedFile> map_;  // none for parse()
  std::map<std::string, TensorView> tensors_;
};

// One value of a stored half or bfloat16 number as a float.
float half_to_float(std::uint16_t h);
float bfloat16_to_float(std::uint16_t b);
// The nearest half to a float (ties to even); beyond the largest half, infinity.
std::uint16_t float_to_half(float f);

}  // namespace corvane::whisper
