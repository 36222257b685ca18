/*
 * Reads safetensors data into named tensor views and converts single values between 16-bit and
 * 32-bit floats. Opening a path maps the file first, while parsing works on bytes the caller
 * already has; both then go through the same header reader, which fills the tensor map or returns
 * an error. The views point into the input bytes instead of copying them, so those bytes must
 * outlive the views. Later lookups rely on the header checks and do not repeat them.
 */
#include "whisper/safetensors.hpp"

#include "fw/platform/mapped_file.hpp"


#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>

namespace corvane::whisper {
namespace {

// The reference reader refuses headers above 100 MB; real ones are a few hundred KB.
constexpr std::uint64_t kMaxHeader = 100ull << 20;

std::size_t dtype_size(DType d) { return d == DType::F32 ? 4 : 2; }

// Returns true on overflow. The inputs are taken by value, so `out` may be the same variable as
// one of them, as in the shape loop.
bool mul_overflows(std::size_t a, std::size_t b, std::size_t& out) {
  return __builtin_mul_overflow(a, b, &out);
}

// Checks run from the outside in: length prefix, JSON, each entry, then the entries against each
// other. On an error `out` may already hold some tensors, so callers drop the whole object.
std::expected<void, std::string> read_header(std::span<const std::byte> file,
                                              std::map<std::string, TensorView>& out) {
  if (file.size() < 8) return std::unexpected("safetensors file is shorter than its 8-byte header length");
  std::uint64_t n = 0;
  // The length is little-endian, so the loop starts at the top byte: 10 01 followed by six zeros
  // gives 0x110, or 272.
  for (int i = 7; i >= 0; --i) n = (n << 8) | std::to_integer<std::uint64_t>(file[i]);
  if (n == 0) return std::unexpected("safetensors header is empty");
  if (n > kMaxHeader) return std::unexpected(fmt::format("safetensors header length {} is too large", n));
  // The subtraction cannot wrap because files under 8 bytes were refused above.
  if (n > file.size() - 8)
    return std::unexpected(fmt::format("safetensors header length {} runs past the end of the file ({} bytes)", n,
                                       file.size()));
  auto text = std::string_view(reinterpret_cast<const char*>(file.data() + 8), n);
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
  // turns into an error.
  auto header = nlohmann::json::parse(text, nullptr, false);
  if (header.is_discarded() || !header.is_object())
    return std::unexpected("safetensors header is not a JSON object");
  // Tensor offsets count from the first byte after the header, not from the start of the file.
  const std::span<const std::byte> data = file.subspan(8 + n);

  struct Range {
    std::size_t begin, end;
    const std::string* name;
  };
  std::vector<Range> ranges;
  for (auto& [name, entry] : header.items()) {
    if (name == "__metadata__") continue;
    auto bad = [&](std::string_view why) {
      return std::unexpected(fmt::format("safetensors tensor '{}': {}", name, why));
    };
    if (!entry.is_object()) return bad("entry is not an object");
    auto dt = entry.find("dtype");
    auto sh = entry.find("shape");
    auto off = entry.find("data_offsets");
    if (dt == entry.end() || !dt->is_string()) return bad("missing dtype");
    if (sh == entry.end() || !sh->is_array()) return bad("missing shape");
    if (off == entry.end() || !off->is_array() || off->size() != 2) return bad("missing data_offsets");
    TensorView view{};
    const auto& dname = dt->get_ref<const std::string&>();
    if (dname == "F32") view.dtype = DType::F32;
    else if (dname == "F16") view.dtype = DType::F16;
    else if (dname == "BF16") view.dtype = DType::BF16;
    else return bad(fmt::format("unsupported dtype {}", dname));
    // Starting at 1 gives an empty shape one element, a scalar. A zero dimension makes the count
    // 0, and the offsets must then be equal.
    std::size_t count = 1;
    for (auto& d : *sh) {
      // Negative numbers and fractions such as 2.0 are not stored as unsigned, so both are refused
      // here.
      if (!d.is_number_unsigned()) return bad("shape holds a value that is not a whole number");
      auto v = d.get<std::uint64_t>();
      if (v > std::numeric_limits<std::size_t>::max() || mul_overflows(count, v, count))
        return bad("shape is too large");
      view.shape.push_back(v);
    }
    std::size_t bytes = 0;
    if (mul_overflows(count, dtype_size(view.dtype), bytes)) return bad("shape is too large");
    if (!(*off)[0].is_number_unsigned() || !(*off)[1].is_number_unsigned())
      return bad("data_offsets are not whole numbers");
    auto b = (*off)[0].get<std::uint64_t>(), e = (*off)[1].get<std::uint64_t>();
    if (b > e) return bad("data_offsets end before they begin");
    if (e > data.size()) return bad(fmt::format("data ends at {} past the {} data bytes of the file", e, data.size()));
    // Shape [2, 3] in F16 needs 6 * 2 = 12 bytes, so offsets 100 and 112 pass while 100 and 124
    // fail. Together with the bounds check above, this keeps the view inside the data.
    if (e - b != bytes) return bad(fmt::format("holds {} bytes where its shape and dtype need {}", e - b, bytes));
    view.bytes = data.subspan(b, bytes);
    auto [it, fresh] = out.emplace(name, std::move(view));
    // Map nodes do not move on later inserts, so the pointer to the key stays valid for the
    // overlap message.
    ranges.push_back({b, e, &it->first});
  }
  // Once sorted by start, comparing neighbours is enough: if each range starts at or after the
  // previous end, no two can overlap. [0, 8) and [8, 12) pass; [0, 8) and [4, 12) fail. Gaps are
  // accepted.
  std::sort(ranges.begin(), ranges.end(), [](auto& x, auto& y) { return x.begin < y.begin; });
  for (std::size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].begin < ranges[i - 1].end)
      return std::unexpected(fmt::format("safetensors tensors '{}' and '{}' overlap", *ranges[i - 1].name,
                                         *ranges[i].name));
  return {};
}

}  // namespace

// Multiplies without an overflow check; for views built by the header reader, that product was
// already checked.
std::size_t TensorView::element_count() const {
  std::size_t n = 1;
  for (auto d : shape) n *= d;
  return n;
}

// Nothing is copied or mapped here, so the caller must keep `file` alive as long as the views are
// used.
std::expected<std::shared_ptr<SafetensorsFile>, std::string> SafetensorsFile::parse(std::span<const std::byte> file) {
  std::shared_ptr<SafetensorsFile> f(new SafetensorsFile());
  if (auto r = read_header(file, f->tensors_); !r) return std::unexpected(r.error());
  return f;
}

std::expected<std::shared_ptr<SafetensorsFile>, std::string> SafetensorsFile::open(const std::filesystem::path& path) {
  auto mapped = fw::platform::MappedFile::open(path);
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  std::shared_ptr<SafetensorsFile> f(new SafetensorsFile());
  // The mapping is stored in the object before the header is read, because the views will point
  // into it.
  f->map_ = std::move(*mapped);
  const auto bytes = f->map_->bytes();
  if (auto r = read_header(bytes, f->tensors_); !r)
    return std::unexpected(fmt::format("{}: {}", path.string(), r.error()));
  return f;
}

SafetensorsFile::~SafetensorsFile() = default;

// The pointer refers to an entry of this object's map, so it must not be used after the object is
// gone; null means no such tensor.
const TensorView* SafetensorsFile::find(const std::string& name) const {
  auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : &it->second;
}

float half_to_float(std::uint16_t h) {
  std::uint32_t sign = (h & 0x8000u) << 16, exp = (h >> 10) & 0x1f, man = h & 0x3ffu, bits;
  if (exp == 0) {
    if (man == 0) {
      bits = sign;
    } else {  // subnormal: normalise it
      // Each shift doubles the mantissa until its implicit leading bit appears, and `e` counts the
      // shifts less one. For h = 0x0001 ten shifts give e = 9 and exponent field 103, which is
      // 2^-24.
      int e = -1;
      do {
        man <<= 1;
        ++e;
      } while (!(man & 0x400u));
      bits = sign | ((127 - 15 - e) << 23) | ((man & 0x3ffu) << 13);
    }
  } else if (exp == 0x1f) {
    // A zero mantissa stays infinity, and a nonzero one stays NaN with its payload bits kept.
    bits = sign | 0x7f800000u | (man << 13);
  } else {
    // Rebiases the exponent from 15 to 127: 0x3c00 has field 15, which becomes 127, giving 1.0.
    bits = sign | ((exp + 127 - 15) << 23) | (man << 13);
  }
  return std::bit_cast<float>(bits);
}

float bfloat16_to_float(std::uint16_t b) { return std::bit_cast<float>(std::uint32_t(b) << 16); }

std::uint16_t float_to_half(float f) {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
  const auto sign = std::uint16_t((x >> 16) & 0x8000u);
  const std::uint32_t a = x & 0x7fffffffu;
  if (a > 0x7f800000u) return sign | 0x7e00u;  // NaN
  if (a >= 0x477ff000u) return sign | 0x7c00u;  // halfway past 65504 and up: infinity
  if (a < 0x38800000u)                           // below 2^-14: a multiple of 2^-24, rounded
    return sign | std::uint16_t(std::nearbyint(std::bit_cast<float>(a) * 16777216.0f));
  // Subtracting 112 from the exponent field rebases it for half precision, and the low 13 bits are
  // what gets rounded off. For 1.0, 0x3f800000 becomes 0x07800000, and shifting by 13 gives
  // 0x3c00.
  const std::uint32_t rebased = a - 0x38000000u, rest = rebased & 0x1fffu;
  std::uint32_t h = rebased >> 13;
  // Ties go to the even result: a remainder of exactly 0x1000 rounds up only when `h` is odd.
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1))) ++h;  // a carry moves into the exponent
  return sign | std::uint16_t(h);
}

}  // namespace corvane::whisper
