/*
 * Decodes RIFF WAVE bytes into mono float samples. read_wav_file loads the whole file and hands it
 * to parse_wav, which walks the chunks up to the data chunk, checks the format fields and then
 * converts and averages the channels. The format chunk has to come before the data chunk. Refusals
 * come back as error strings.
 */
#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

#include "commands/whisper/speech.hpp"

namespace corvane::whisper {
namespace {

constexpr std::uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;

// Built byte by byte, so the little-endian fields read the same on any host and at any alignment.
std::uint16_t u16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; a top byte of 0x80 or more would not fit a signed int
// once shifted by 24.
std::uint32_t u32(const unsigned char* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

}  // namespace

std::expected<WavAudio, std::string> read_wav_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path.string()));
  return parse_wav(bytes);
}

std::expected<WavAudio, std::string> parse_wav(std::string_view text) {
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return std::unexpected(std::string("not a RIFF WAVE file"));

  std::optional<std::uint16_t> format;
  std::uint16_t channels = 0, bits = 0, block_align = 0;
  std::uint32_t rate = 0;
  const unsigned char* data = nullptr;
  std::size_t data_size = 0;
  // The chunks start after "RIFF", a four-byte size and "WAVE"; that size is not checked against
  // the file.
  std::size_t at = 12;
  // Every chunk must fit in the file; a truncated data chunk is read as far as it goes.
  while (at + 8 <= bytes.size()) {
    const unsigned char* id = bytes.data() + at;
    const std::uint32_t size = u32(id + 4);
    const std::size_t body = at + 8;
    const std::size_t left = bytes.size() - body;
    if (std::memcmp(id, "fmt ", 4) == 0) {
      // The fields read below take 16 bytes, so this check keeps them inside the file.
      if (size < 16 || size > left) return std::unexpected(std::string("malformed format chunk"));
      const unsigned char* f = bytes.data() + body;
      format = u16(f);
      channels = u16(f + 2);
      rate = u32(f + 4);
      block_align = u16(f + 12);
      bits = u16(f + 14);
      if (*format == kExtensible) {
        // The extensible layout is 16 basic bytes, a 2-byte extension size and at least 22 bytes
        // of extension: 40 in all.
        if (size < 40 || u16(f + 16) < 22) return std::unexpected(std::string("malformed extensible format chunk"));
        format = u16(f + 24);  // the sub-format GUID begins with the format tag
      }
    } else if (std::memcmp(id, "data", 4) == 0) {
      if (!format) return std::unexpected(std::string("data chunk before the format chunk"));
      data = bytes.data() + body;
      // Only the data chunk may claim more than the file holds; other chunks that do so are
      // refused.
      data_size = std::min<std::size_t>(size, left);
      break;
    }
    if (size > left) return std::unexpected(std::string("chunk larger than the file"));
    // Chunks are padded to an even length: a body of 5 bytes moves `at` on by 8 + 5 + 1 = 14.
    at = body + size + (size & 1);
  }
  if (!format) return std::unexpected(std::string("no format chunk"));
  if (!data) return std::unexpected(std::string("no data chunk"));
  if (rate == 0) return std::unexpected(std::string("sample rate is 0"));
  if (channels == 0) return std::unexpected(std::string("channel count is 0"));
  if (*format != kPcm && *format != kFloat) return std::unexpected(fmt::format("unsupported format tag {}", *format));
  if (bits == 0 || bits % 8) return std::unexpected(fmt::format("unsupported sample width: {} bits", bits));
  // Samples must be packed without padding: 16-bit stereo needs a block of 2 * 2 = 4 bytes.
  if (block_align != channels * (bits / 8)) return std::unexpected(std::string("block size does not match the format"));

  WavAudio out;
  out.sample_rate = rate;
  out.channels = channels;
  // Integer samples wider than 16 bits and floats of another width than 32 cannot be read:
  // such a file opens and holds no samples.
  const bool readable = *format == kPcm ? bits == 8 || bits == 16 : bits == 32;
  if (!readable) return out;
  const std::size_t width = bits / 8;
  // The division drops an incomplete last sample: 7 bytes of 16-bit audio give 3 samples.
  const std::size_t count = data_size / width;
  std::vector<float> interleaved(count);
  // Integer samples are scaled by 2^(bits - 1), as the model's own audio loader does:
  // the most negative value is exactly -1, the largest just under 1.
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* p = data + i * width;
    // 8-bit samples are unsigned with silence at 128, so 0 becomes -1 and 255 becomes 127/128;
    // 16-bit ones are signed.
    if (bits == 8) interleaved[i] = float(int(p[0]) - 128) / 128.0f;
    else if (bits == 16) interleaved[i] = float(std::int16_t(u16(p))) / 32768.0f;
    else std::memcpy(&interleaved[i], p, 4);
  }
  if (channels == 1) {
    out.samples = std::move(interleaved);
  } else {
    // Rounded up to count a partial last frame: 5 stereo samples make 3 frames.
    out.samples.reserve((count + channels - 1) / channels);
    for (std::size_t i = 0; i < count; i += channels) {
      float sum = 0;
      for (std::size_t c = i; c < std::min(count, i + channels); ++c) sum += interleaved[c];
      // Divides by the full channel count even in a partial last frame, where the absent samples
      // count as silence.
      out.samples.push_back(sum / float(channels));
    }
  }
  return out;
}

}  // namespace corvane::whisper
