#include "whisper/tokenizer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvane::whisper {
namespace {

// "Ġ" is the byte-level form of a space; "Ã" and "©" are the bytes 0xC3 0xA9 of "é";
// "âĤ" the first two bytes of "€" (0xE2 0x82), "ðŁĺ" the first three of "😀" (0xF0 0x9F 0x98).
const char* kTokenizer = R"({
  "model": {"type": "BPE", "vocab": {"Ġcaf": 0, "Ã": 1, "©": 2, "Ġok": 3, "!": 4, "âĤ": 8, "ðŁĺ": 9}},
  "added_tokens": [{"id": 5, "content": "<|endoftext|>", "special": true},
                   {"id": 7, "content": "<|en|>", "special": true}]
})";

TEST(WhisperTokenizer, DecodesByteLevelTokensIntoUtf8) {
  auto t = Tokenizer::parse(kTokenizer);
  ASSERT_TRUE(t) << t.error();
  const TokenId ids[] = {0, 1, 2, 3, 4, 5};
  EXPECT_EQ(t->decode(ids), " café ok!");
  EXPECT_EQ(t->id_of("<|en|>"), 7);
  EXPECT_FALSE(t->id_of("<|de|>"));
  EXPECT_TRUE(t->is_special(5));
  EXPECT_FALSE(t->is_special(3));
  EXPECT_EQ(t->special_ids(), (std::vector<TokenId>{5, 7}));
  EXPECT_EQ(t->text_of(6), "");  // a gap in the ids
}

TEST(WhisperTokenizer, ReplacesBrokenUtf8) {
  auto t = Tokenizer::parse(kTokenizer);
  ASSERT_TRUE(t);
  // One U+FFFD for each maximal invalid subsequence: a cut character gives one, not one per byte.
  const std::string replacement = "\xEF\xBF\xBD";
  const std::pair<std::vector<TokenId>, std::string> cases[] = {
      {{0, 1}, " caf" + replacement},
      {{8, 4}, replacement + "!"},
      {{3, 9}, " ok" + replacement},
      {{9, 8, 1, 2}, replacement + replacement + "\xC3\xA9"},
      {{2, 1}, replacement + replacement},
  };
  for (const auto& [ids, text] : cases) EXPECT_EQ(t->decode(ids), text);
}

TEST(WhisperTokenizer, RefusesMalformedFiles) {
  for (const char* text : {"[]", R"({"model": {}})", R"({"model": {"vocab": {"a": -1}}})",
                           R"({"model": {"vocab": {"a": 99999999}}})",
                           R"({"model": {"vocab": {}}, "added_tokens": [{"content": "x"}]})"})
    EXPECT_FALSE(Tokenizer::parse(text)) << text;
  // A flag of the wrong kind is refused with a reason, not thrown.
  for (const char* special : {R"("yes")", "1", "[]"}) {
    std::string text = std::string(R"({"model": {"vocab": {}}, "added_tokens": [{"id": 0, "content": "x", "special": )") +
                       special + "}]}";
    auto t = Tokenizer::parse(text);
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error(), "added token 'x' has a \"special\" that is not true or false");
  }
}

}  // namespace
}  // namespace corvane::whisper
