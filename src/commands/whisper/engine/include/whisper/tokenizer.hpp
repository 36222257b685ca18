#pragma once
// Decoding side of the byte-level BPE vocabulary of tokenizer.json: token ids to
// text. Special tokens are found by their text, never by fixed ids, because the
// English-only and multilingual vocabularies number them differently.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::whisper {

using TokenId = std::int32_t;

class Tokenizer {
 public:
  static std::expected<Tokenizer, std::string> load(const std::filesystem::path& path);
  static std::expected<Tokenizer, std::string> parse(std::string_view json_text);

  std::optional<TokenId> id_of(std::string_view text) const;
  // The token's stored text (byte-level form); empty for unknown ids.
  std::string_view text_of(TokenId id) const;
  bool is_special(TokenId id) const;
  // Text of the ordinary tokens (special ones are left out), as valid UTF-8.
  std::string decode(std::span<const TokenId> ids) const;
  // Ids of the added special tokens, in id order.
  const std::vector<TokenId>& special_ids() const { return special_ids_; }
  std::size_t size() const { return texts_.size(); }

 private:
  std::vector<std::string> texts_;
  std::vector<bool> special_;
  std::vector<TokenId> special_ids_;
  std::unordered_map<std::string, TokenId> ids_;
};

}  // namespace corvane::whisper
