// tokenizer.json as the speech engine reads it, and decoding ids against it.
#include <cstdint>
#include <string_view>
#include <vector>

#include "whisper/tokenizer.hpp"

// Parses the input as a tokenizer and, when that succeeds, runs decoding and the lookups over
// ordinary and boundary ids.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::whisper;
  auto tokenizer = Tokenizer::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!tokenizer) return 0;
  // Besides ordinary ids: a negative one, size() as the first past a dense vocabulary, and 2^30.
  std::vector<TokenId> ids{-1, 0, 1, 2, static_cast<TokenId>(tokenizer->size()), 1 << 30};
  for (auto id : tokenizer->special_ids()) ids.push_back(id);
  (void)tokenizer->decode(ids);
  for (auto id : ids) {
    (void)tokenizer->text_of(id);
    (void)tokenizer->is_special(id);
  }
  (void)tokenizer->id_of("<|endoftext|>");
  return 0;
}
