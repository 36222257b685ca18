#include "whisper/tokenizer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvane::whisper {
namespace {

// "Ġ" is the byte-level form of a space; "Ã" and "©" are the bytes 0xC3 0xA9 of "é".
const char* kTokenizer = R"({
  "model": {"type": "BPE", "vocab": {"Ġcaf": 0, "Ã": 1, "©": 2, "Ġok": 3, "!": 4}},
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
  const TokenId half_char[] = {0, 1};  // "é" cut after its first byte
  EXPECT_EQ(t->decode(half_char), " caf\xEF\xBF\xBD");
  EXPECT_EQ(to_valid_utf8("a\xC0\xAF" "b\xED\xA0\x80"), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_valid_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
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
