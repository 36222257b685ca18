// minisign texts and semantic versions.
#include <gtest/gtest.h>

#include "fw/updater/minisign.hpp"
#include "fw/updater/version.hpp"
#include "test_signer.hpp"

using namespace fw::updater;

namespace {

// Checks the reading and verifying of minisign keys and signatures, the base64 codec beneath them,
// and the parsing and ordering of versions. TestKey hands out its keys and signatures in base64,
// and this helper unwraps them into the plain multi-line text, which the parsers take as well.
// Refusals are tested at two stages: malformed or legacy texts fail in the parser, while a
// well-formed signature over other data fails in verify.
std::string text_of(const std::string& b64) {
  auto raw = base64_decode(b64).value();
  return {raw.begin(), raw.end()};
}

TEST(Minisign, ReadsKeysAndSignaturesRawOrBase64) {
  updater_test::TestKey key;
  std::string data = "corvane build";
  std::span bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  std::string sig = key.sign(bytes);
  // The first pass gives the parsers the base64 form, the second the unwrapped text.
  for (bool raw_forms : {false, true}) {
    auto pk = parse_public_key(raw_forms ? text_of(key.pubkey()) : key.pubkey());
    ASSERT_TRUE(pk.has_value()) << pk.error();
    auto s = parse_signature(raw_forms ? text_of(sig) : sig);
    ASSERT_TRUE(s.has_value()) << s.error();
    // The parsed comment comes without its "trusted comment: " label.
    EXPECT_EQ(s->trusted_comment, "Corvane 1.2.0 linux-x86_64 timestamp:1765800000");
    EXPECT_TRUE(verify(*pk, *s, bytes).has_value());
    // One byte less of the same data must already break the signature.
    EXPECT_FALSE(verify(*pk, *s, bytes.first(bytes.size() - 1)).has_value());
  }
}

// The legacy form signs the file itself: a pre-hashed signature relabelled as
// legacy would pass for the 64-byte digest, so that form is not read at all.
TEST(Minisign, RefusesTheLegacyForm) {
  updater_test::TestKey key;
  std::string data = "corvane build";
  std::span bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  // One signature made in the legacy form and one pre-hashed but labelled as legacy: both must be
  // stopped by the parser, before verify is reached.
  for (const auto& sig : {key.sign(bytes, false), key.sign_relabelled_legacy(bytes)}) {
    auto s = parse_signature(sig);
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().find("legacy form (\"Ed\")"), std::string::npos) << s.error();
  }
}

// Output of the minisign tool itself (the published vectors of the
// minisign-verify crate), so the reader is not only checked against our signer.
TEST(Minisign, VerifiesTheToolsOwnOutput) {
  const std::string pubkey =
      "untrusted comment: minisign public key E7620F1842B4E81F\n"
      "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n";
  const std::string legacy =
      "untrusted comment: signature from minisign secret key\n"
      "RWQf6LRCGA9i59SLOFxz6NxvASXDJeRtuZykwQepbDEGt87ig1BNpWaVWuNrm73YiIiJbq71Wi+dP9eKL8OC351vwIasSSbXxwA=\n"
      "trusted comment: timestamp:1555779966\tfile:test\n"
      "QtKMXWyYcwdpZAlPF7tE2ENJkRd1ujvKjlj1m9RtHTBnZPa5WKU5uWRs5GoP5M/VqE81QFuMKI5k/SfNQUaOAA==\n";
  const std::string prehashed =
      "untrusted comment: signature from minisign secret key\n"
      "RUQf6LRCGA9i559r3g7V1qNyJDApGip8MfqcadIgT9CuhV3EMhHoN1mGTkUidF/z7SrlQgXdy8ofjb7bNJJylDOocrCo8KLzZwo=\n"
      "trusted comment: timestamp:1556193335\tfile:test\n"
      "y/rUw2y8/hOUYjZU71eHp/Wo1KZ40fGy2VJEDl34XMJM+TX48Ss/17u3IvIfbVR1FkZZSNCisQbuQY+bHwhEBg==\n";
  auto key = parse_public_key(pubkey);
  ASSERT_TRUE(key.has_value()) << key.error();
  // The id read from the key line must match the one printed in the tool's comment line above it.
  EXPECT_EQ(key_id_hex(key->key_id), "E7620F1842B4E81F");
  // The two differ only in the case of one letter.
  const std::string good = "test", bad = "Test";
  auto bytes = [](const std::string& s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  auto sig = parse_signature(prehashed);
  ASSERT_TRUE(sig.has_value()) << sig.error();
  EXPECT_TRUE(verify(*key, *sig, bytes(good)).has_value());
  EXPECT_FALSE(verify(*key, *sig, bytes(bad)).has_value());
  // What `minisign -V -H` refuses too.
  EXPECT_FALSE(parse_signature(legacy).has_value());
}

TEST(Minisign, RejectsMalformedTexts) {
  updater_test::TestKey key;
  auto pk_text = text_of(key.pubkey());
  auto line = pk_text.substr(pk_text.find('\n') + 1);
  // In order: empty, not base64, a wrapped text with a single line, and a key line far too short
  // to hold a key.
  const char* bad_keys[] = {"", "not base64 at all!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK" /* one line */,
                            "untrusted comment: x\nRWQ=\n"};
  for (auto* k : bad_keys) EXPECT_FALSE(parse_public_key(k).has_value()) << k;
  // The key line alone, without its comment line, is not accepted either.
  EXPECT_FALSE(parse_public_key(line).has_value());

  std::string data = "x";
  auto sig = text_of(key.sign(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), 1)));
  auto without_trusted = sig.substr(0, sig.find("trusted comment:"));
  EXPECT_FALSE(parse_signature(without_trusted).has_value());
  // Same layout, unknown algorithm bytes.
  auto first_end = sig.find('\n') + 1;
  // Takes the signature line from between the first two line breaks, changes its second byte and
  // puts it back. The tail starts at the line break itself, so the layout stays the same.
  auto line_end = sig.find('\n', first_end);
  auto head = base64_decode(sig.substr(first_end, line_end - first_end)).value();
  head[1] = 'X';
  auto unknown_alg = sig.substr(0, first_end) + base64_encode(head) + sig.substr(line_end);
  // The untouched text parses, so the refusal below can only come from the changed byte.
  ASSERT_TRUE(parse_signature(sig).has_value());
  EXPECT_FALSE(parse_signature(unknown_alg).has_value());
}

TEST(Base64, RoundTripsAndRejectsBadInput) {
  // Lengths 0 to 6 cover each padding case: "fo" needs one "=", "f" needs two and "foo" none.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    std::span b(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    auto back = base64_decode(base64_encode(b));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::string(back->begin(), back->end()), s);
  }
  EXPECT_EQ(base64_encode(std::span(reinterpret_cast<const std::uint8_t*>("foobar"), 6)), "Zm9vYmFy");
  // In order: padding missing, a character outside the alphabet, one "=" too few, and leftover
  // bits that are not zero. The last would otherwise be a second spelling of "f", which is "Zg==".
  for (const char* bad : {"Zm9", "Zm9v!", "Zg=", "Zh=="}) EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

TEST(Version, OrdersAsSemanticVersions) {
  // Each is lower than the next.
  const char* ascending[] = {"0.9.9",       "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.1",
                             "1.2.0",       "1.10.0",       "10.0.0"};
  // Compares neighbours only: 13 versions make 12 pairs, and i + 1 stays inside the array.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = Version::parse(ascending[i]), b = Version::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
  }
  // Build metadata is accepted but takes no part in the comparison.
  EXPECT_EQ(*Version::parse("1.0.1+build.5"), *Version::parse("1.0.1"));
  // Covers too few or too many parts, leading zeros in the core and in a numeric pre-release, a
  // "v" prefix, a letter in place of a number, and an empty part after "-" or "+".
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "v1.0.0", "1.0.x", "1.0.0+"})
    EXPECT_FALSE(Version::parse(bad).has_value()) << bad;
}

}  // namespace
