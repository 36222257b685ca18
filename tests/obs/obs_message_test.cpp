/*
 * Pins down the text side of the OBS protocol without a server: the password digest, the JSON
 * written for outgoing messages, the reading of incoming ones, and request ids. Writing and
 * digests are compared with fixed strings, so a change in key order or encoding fails here.
 * Reading is checked twice, first against a table of accepted and refused envelopes, then against
 * nlohmann's own parse of the same text. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "commands/obs/obs_message.hpp"

using namespace corvane::obs;

// Known answers computed once with Python's hashlib and base64:
// base64(sha256(base64(sha256(password + salt)) + challenge)).
struct AuthCase {
  const char* password;
  const char* salt;
  const char* challenge;
  const char* expected;
};

TEST(ObsAuth, KnownAnswers) {
  const AuthCase cases[] = {
      {"supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
       "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=", "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4="},
      {"", "", "", "XEB0z23rR/W2r5xf4+C70OQrlZb+iKxU1ca275h+DyA="},
      {"p\xc3\xa4sswörd", "salt", "challenge", "HZK1LOHwXrKlpnv1fuHj81RJp8bxl+oeaPku0dUbXTc="},
  };
  for (const auto& c : cases) {
    auto a = obs_auth_string(c.password, c.salt, c.challenge);
    EXPECT_EQ(a, c.expected) << c.password;
    // A SHA-256 digest is 32 bytes, and base64 turns each started group of 3 into 4 characters: 11
    // groups give 44, the last padded with one `=`.
    EXPECT_EQ(a.size(), 44u);
  }
}

// `op` comes before `d`, although sorted keys would put it after, while keys inside the data are
// sorted: `sceneName` then `a` goes in, `a` then `sceneName` comes out. An absent optional leaves
// its key out instead of writing null.
TEST(ObsMessage, WritesOpFirstAndSortedData) {
  EXPECT_EQ(write_obs_message({op::identify, identify_data(std::nullopt)}),
            R"({"op":1,"d":{"eventSubscriptions":65600,"rpcVersion":1}})");
  EXPECT_EQ(write_obs_message({op::identify, identify_data("abc")}),
            R"({"op":1,"d":{"authentication":"abc","eventSubscriptions":65600,"rpcVersion":1}})");
  EXPECT_EQ(write_obs_message({op::request, request_data("GetSceneList", "id-1", std::nullopt)}),
            R"({"op":6,"d":{"requestId":"id-1","requestType":"GetSceneList"}})");
  EXPECT_EQ(write_obs_message({op::request, request_data("SetCurrentProgramScene", "x",
                                                         json{{"sceneName", "B"}, {"a", 1}})}),
            R"({"op":6,"d":{"requestData":{"a":1,"sceneName":"B"},"requestId":"x","requestType":"SetCurrentProgramScene"}})");
}

TEST(ObsMessage, Decoding) {
  struct Case {
    const char* text;
    bool ok;
    // Looked for anywhere in the error, and only for refused rows; accepted rows leave it empty.
    const char* error_part;
  };
  // The envelope may be an object or a two-element array. `op` must fit a signed 32-bit integer:
  // -2147483648 is the lowest accepted, 2147483648 is one too many. A null `d` is accepted, a
  // missing one is not.
  const Case cases[] = {
      {R"({"d":{"x":1},"extra":true,"op":7})", true, ""},
      {R"([5,{"eventType":"X"}])", true, ""},
      {R"([5])", false, "invalid length 1, expected struct OBSMessage with 2 elements"},
      {R"([5,{},3])", false, "invalid length 3"},
      {R"({"op":2})", false, "missing field `d`"},
      {R"({"d":{}})", false, "missing field `op`"},
      {R"({"op":7.5,"d":{}})", false, "expected i32"},
      {R"({"op":2147483648,"d":{}})", false, "expected i32"},
      {R"({"op":-2147483648,"d":null})", true, ""},
      {R"({"op":1,"op":2,"d":{}})", false, "duplicate field `op`"},
      {R"({"op":1,"d":{}} x)", false, "parse error"},
      {"Authentication failed.", false, "parse error"},
  };
  for (const auto& c : cases) {
    auto m = read_obs_message(c.text);
    EXPECT_EQ(m.has_value(), c.ok) << c.text;
    if (!c.ok && !m) {
      EXPECT_NE(m.error().find(c.error_part), std::string::npos) << m.error();
    }
  }
  // Fields may come in any order, and an unknown one is skipped without disturbing the other two.
  auto m = read_obs_message(R"({"d":{"x":1},"extra":true,"op":7})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->op, 7);
  EXPECT_EQ(m->d, (json{{"x", 1}}));
}

// Every value and its kind exactly (nlohmann's == takes 1 and 1u and 1.0 for the same).
void expect_same_tree(const json& got, const json& want, const std::string& text) {
  // A fatal assertion leaves only the current call, so a mismatch deeper down does not stop the
  // callers' loops.
  ASSERT_EQ(got.type(), want.type()) << text;
  if (got.is_number_float()) {
    // -0.0 equals 0.0 under `==`, so only the sign bit tells them apart.
    EXPECT_EQ(std::signbit(got.get<double>()), std::signbit(want.get<double>())) << text;
    EXPECT_EQ(got.get<double>(), want.get<double>()) << text;
  }
  if (got.is_structured()) {
    // Equal sizes must be settled first: the loop below checks only `g` against its end while `w`
    // advances with it.
    ASSERT_EQ(got.size(), want.size()) << text;
    auto w = want.begin();
    for (auto g = got.begin(); g != got.end(); ++g, ++w) {
      if (got.is_object()) {
        EXPECT_EQ(g.key(), w.key()) << text;
      }
      expect_same_tree(*g, *w, text);
    }
  } else {
    EXPECT_EQ(got, want) << text;
  }
}

// The `d` of a message reads exactly as nlohmann's own parse reads it, and
// what that parse refuses is refused with its words.
TEST(ObsMessage, DataReadsAsNlohmannReadsIt) {
  const std::string values[] = {
      "0", "-0", "7", "-7", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "18446744073709551615", "18446744073709551616", "1.0", "-0.0", "0.1",
      "2.2250738585072011e-308", "1.7976931348623157e308", "4.9e-324", "1e-400", "1e400", "-1e400", "1E+2",
      "123456789012345678901234567890", "01", "-01", "1.", ".5", "+1", "1e", "0x10", "NaN",
      R"("plain")", R"("esc \" \\ \/ \b \f \n \r \t")", R"("\u00e9\u20ac\ud83d\ude00\u0000")",
      R"("\ud800")", R"("\udc00")", R"("\ud800x")", R"("\a")", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"",
      "\"\xc0\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xff\"", "\"a\x01b\"", "\"\x7f\"",
      R"({"b":1,"a":2,"b":3})", R"({"":null,"k":[true,false,[],{}]})", R"([1,[2,[3,[4]]]])",
      std::string(40, '[') + std::string(40, ']'), "[1,]", R"({"a":1,})", "[1 2]", "tru", "nul", "/*c*/1",
      std::string("\"") + std::string(5000, 'x') + "\\n" + std::string(5000, 'y') + "\"",
  };
  for (const auto& v : values) {
    // Both parsers get this same whole text, so positions quoted in their error messages can match
    // too.
    const std::string text = R"({"op":5,"d":)" + v + "}";
    json want;
    std::string refusal;
    try {
      want = json::parse(text).at("d");
    } catch (const json::exception& e) {
      // An empty `refusal` stands for a successful parse from here on.
      refusal = e.what();
    }
    auto m = read_obs_message(text);
    ASSERT_EQ(m.has_value(), refusal.empty()) << v << (m ? "" : ": " + m.error());
    if (m) expect_same_tree(m->d, want, v);
    else EXPECT_EQ(m.error(), refusal);
  }
}

TEST(ObsMessage, RequestIdsAreFreshVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = make_request_id();
    // Must hold before the fixed positions below are indexed.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[14], '4');
    // The variant's top two bits are 10, so this digit runs from 1000 to 1011, which is 8, 9, a or
    // b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_TRUE(seen.insert(id).second);
  }
}
