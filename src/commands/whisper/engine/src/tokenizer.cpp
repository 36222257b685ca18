/*
 * Loads a tokenizer's JSON vocabulary and turns token ids back into text. Parsing fills an
 * id-indexed table of texts and special flags, a reverse map from text to id, and a list of
 * special ids. Decoding looks up each id's text, maps its code points back to raw bytes, and joins
 * the bytes of all tokens before treating them as UTF-8.
 */
#include "whisper/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fw/platform/files.hpp"
#include "text/unicode.hpp"

namespace corvane::whisper {
namespace {

// Byte-level BPE stores each byte as one printable code point; this inverts that map.
const std::unordered_map<char32_t, std::uint8_t>& unicode_to_byte() {
  static const auto table = [] {
    std::unordered_map<char32_t, std::uint8_t> t;
    int extra = 0;
    for (int b = 0; b < 256; ++b) {
      bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      // Bytes outside the printable ranges take code points from 256 up, in byte order. Space
      // (0x20) follows 32 other such bytes, so it is stored as 256 + 32 = 288.
      char32_t cp = printable ? char32_t(b) : char32_t(256 + extra++);
      t.emplace(cp, std::uint8_t(b));
    }
    return t;
  }();
  return table;
}

// Next code point of UTF-8 text; false at the end or on a malformed sequence.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  // The leading bits give the sequence length; 0 marks a stray continuation byte or an impossible
  // lead byte.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return false;
  // The mask strips the length bits from the lead byte: for n = 3, 0x7F >> 3 leaves the low four
  // bits.
  cp = n == 1 ? c : c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc >> 6) != 2) return false;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Smallest code point allowed for each length, which refuses overlong forms: C0 80 decodes to 0,
  // below the 0x80 needed for two bytes.
  static constexpr std::array<char32_t, 5> min{0, 0, 0x80, 0x800, 0x10000};
  if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  len = n;
  return true;
}

}  // namespace

std::expected<Tokenizer, std::string> Tokenizer::load(const std::filesystem::path& path) {
  auto text = fw::platform::read_file(path);
  if (!text || !*text) return std::unexpected(fmt::format("cannot read {}", path.string()));
  auto t = parse(**text);
  if (!t) return std::unexpected(fmt::format("{}: {}", path.string(), t.error()));
  return t;
}

std::expected<Tokenizer, std::string> Tokenizer::parse(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected("tokenizer file is not a JSON object");
  auto model = j.find("model");
  if (model == j.end() || !model->is_object() || !model->contains("vocab") || !(*model)["vocab"].is_object())
    return std::unexpected("tokenizer file has no model vocabulary");
  // Ids come from the file: bound them so a hostile file cannot make us allocate without limit.
  constexpr std::int64_t kMaxId = 1 << 22;
  Tokenizer t;
  // Grows both tables together so they stay the same length; ids skipped by the file keep an empty
  // text and are not special. A later entry with the same id replaces the text and flag.
  auto put = [&](const std::string& s, const nlohmann::json& id, bool special) -> bool {
    if (!id.is_number_integer()) return false;
    auto v = id.get<std::int64_t>();
    // Unsigned values too large for int64 turn negative in the conversion, so the lower bound
    // catches them too.
    if (v < 0 || v >= kMaxId) return false;
    if (std::size_t(v) >= t.texts_.size()) {
      t.texts_.resize(v + 1);
      t.special_.resize(v + 1, false);
    }
    t.texts_[v] = s;
    t.special_[v] = special;
    t.ids_[s] = TokenId(v);
    return true;
  };
  for (auto& [s, id] : (*model)["vocab"].items())
    if (!put(s, id, false)) return std::unexpected(fmt::format("token '{}' has an invalid id", s));
  // Added tokens come after the vocabulary so that their text and special flag win for a shared
  // id. A file without this list is accepted.
  if (auto added = j.find("added_tokens"); added != j.end() && added->is_array()) {
    for (auto& a : *added) {
      if (!a.is_object() || !a.contains("content") || !a["content"].is_string() || !a.contains("id"))
        return std::unexpected("an added token lacks its id or text");
      bool special = false;
      if (auto flag = a.find("special"); flag != a.end() && !flag->is_null()) {
        if (!flag->is_boolean())
          return std::unexpected(fmt::format("added token '{}' has a \"special\" that is not true or false",
                                             a["content"].get<std::string>()));
        special = flag->get<bool>();
      }
      if (!put(a["content"].get<std::string>(), a["id"], special))
        return std::unexpected(fmt::format("added token '{}' has an invalid id", a["content"].get<std::string>()));
    }
  }
  // Built only once all flags are final, which leaves the ids ascending and without repeats.
  for (std::size_t i = 0; i < t.special_.size(); ++i)
    if (t.special_[i]) t.special_ids_.push_back(TokenId(i));
  return t;
}

std::optional<TokenId> Tokenizer::id_of(std::string_view text) const {
  auto it = ids_.find(std::string(text));
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

// The view points into this tokenizer's table, so it must not outlive it. An empty result can mean
// an id out of range or one the file skipped.
std::string_view Tokenizer::text_of(TokenId id) const {
  if (id < 0 || std::size_t(id) >= texts_.size()) return {};
  return texts_[id];
}

bool Tokenizer::is_special(TokenId id) const {
  return id >= 0 && std::size_t(id) < special_.size() && special_[id];
}

// Bytes are gathered across tokens because one character may be split between two of them, so a
// single token's bytes need not be valid UTF-8. Special tokens add nothing.
std::string Tokenizer::decode(std::span<const TokenId> ids) const {
  const auto& map = unicode_to_byte();
  std::string bytes;
  for (auto id : ids) {
    if (is_special(id)) continue;
    auto s = text_of(id);
    for (std::size_t i = 0; i < s.size();) {
      char32_t cp;
      std::size_t n;
      if (!next_code_point(s, i, cp, n)) {
        // Skips one byte and tries again, so a malformed sequence cannot stall the loop or discard
        // the rest of the token.
        ++i;
        continue;
      }
      if (auto it = map.find(cp); it != map.end()) bytes.push_back(char(it->second));
      i += n;
    }
  }
  // A token cap or a cut loop can end the bytes inside a character.
  return text::valid_utf8(bytes);
}

}  // namespace corvane::whisper
