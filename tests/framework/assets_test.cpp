/*
 * Checks how bundled files are found, typed and covered by the script policy. Expected bytes are
 * read from the fixture folder on disk and compared with what the asset set returns, and expected
 * script hashes are worked out here with OpenSSL rather than taken from the code under test.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>

#include "fw/assets.hpp"
#include "log_capture.hpp"

fw::AssetSet fixture_assets();

namespace {

// The path needs its leading slash, as it is joined to the folder without a separator. A file that
// can't be opened gives an empty text, not an error.
std::string file_text(const std::string& rel) {
  std::ifstream in(std::string(FIXTURE_DIST) + rel, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string as_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::string hash_source(const std::string& text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  unsigned char b64[64] = {};
  // 32 hash bytes become 44 base64 characters and a closing zero, which fits the 64-byte buffer.
  EVP_EncodeBlock(b64, d, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

TEST(Assets, RequestPathsResolveWithTheirFallbacks) {
  const auto assets = fixture_assets();
  struct Case {
    const char* request;
    // The stored path expected back: /guide gains .html, /docs gains /index.html, and a page known
    // to neither rule, such as /obs, gets the root page.
    const char* served;
  } cases[] = {
      {"/", "/index.html"},          {"", "/index.html"},           {"/index.html", "/index.html"},
      {"index.html", "/index.html"}, {"/obs", "/index.html"},       {"/settings", "/index.html"},
      {"/games/chess", "/index.html"}, {"/guide", "/guide.html"},   {"/guide/", "/guide.html"},
      {"/docs", "/docs/index.html"}, {"/docs/", "/docs/index.html"}, {"/assets/app.js", "/assets/app.js"},
  };
  for (const auto& c : cases) {
    auto a = assets.resolve(c.request);
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->path, c.served) << c.request;
    EXPECT_EQ(as_text(a->bytes), file_text(c.served)) << c.request;
  }
}

TEST(Assets, RootAndIndexAreTheSamePage) {
  const auto assets = fixture_assets();
  EXPECT_EQ(assets.resolve("/")->bytes, assets.resolve("/index.html")->bytes);
}

TEST(Assets, ImageComesBackByteForByte) {
  auto a = fixture_assets().resolve("/logo.png");
  ASSERT_TRUE(a);
  EXPECT_EQ(as_text(a->bytes), file_text("/logo.png"));
  EXPECT_EQ(a->content_type, "image/png");
}

TEST(Assets, MissingPathLogsTheFallback) {
  // Must exist before the look-up, or the message goes to the previous logger.
  LogCapture log;
  auto a = fixture_assets().resolve("/obs");
  EXPECT_EQ(a->path, "/index.html");
  EXPECT_TRUE(log.contains("Asset `/obs` not found; fallback to index.html"));
}

TEST(Assets, ExactLookupFindsOnlyStoredPaths) {
  const auto assets = fixture_assets();
  for (const auto& p : assets.paths()) EXPECT_NE(assets.find(p), nullptr) << p;
  EXPECT_EQ(assets.paths().size(), 7u);
  // Near misses: a shortened name, no leading slash, other case, a longer name. Unlike resolve(),
  // find() has no fallback.
  for (const char* p : {"/missing.js", "/index.htm", "index.html", "/INDEX.HTML", "/assets/app.js2"})
    EXPECT_EQ(assets.find(p), nullptr) << p;
  // With no index page stored there is nothing to fall back to, so even the root is empty.
  EXPECT_FALSE(fw::AssetSet().resolve("/"));
}

// The type comes from the name alone, and the files need not exist. Case is ignored, and the dot
// in /dir.v2/file belongs to the folder, so that file counts as having no extension.
TEST(Assets, ContentTypesFollowTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},       {"/a/b.js", "text/javascript"},  {"/x.css", "text/css"},
      {"/logo.png", "image/png"},         {"/favicon.svg", "image/svg+xml"}, {"/f.woff2", "font/woff2"},
      {"/data.json", "application/json"}, {"/LOGO.PNG", "image/png"},      {"/noext", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(fw::content_type_for(path), type) << path;
}

TEST(Assets, ScriptHashesCoverBundleAndInlineScripts) {
  const auto assets = fixture_assets();
  const auto& hashes = assets.script_hashes();
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0], hash_source(file_text("/assets/app.js")));
  // The hash covers the exact text between the script tags, so any change of spacing in the
  // fixture page changes it.
  EXPECT_EQ(hashes[1], hash_source("document.title = \"Guide page\";"));
  // 8 characters for the opening quote and sha256-, 44 of base64 and 1 closing quote make 53.
  EXPECT_EQ(hashes[0].size(), 53u);
}

TEST(Assets, PolicyAllowsScriptsOnlyFromTheBundle) {
  const std::string csp =
      fw::content_security_policy({"'sha256-abc'"}, {"http://127.0.0.1:9876", "http://localhost:9878"});
  // Cuts out the one directive up to its semicolon. The exact comparison then shows that the local
  // server addresses, present elsewhere in the policy, did not get into it.
  const auto script_src = csp.substr(csp.find("script-src"), csp.find(';', csp.find("script-src")) - csp.find("script-src"));
  EXPECT_EQ(script_src, "script-src 'self' 'sha256-abc'");
  for (const char* part : {"img-src 'self' https: data:", "http://127.0.0.1:9876", "http://localhost:9878",
                           "style-src 'self' 'unsafe-inline'", "font-src 'self'", "object-src 'none'"})
    EXPECT_NE(csp.find(part), std::string::npos) << part;
}

}  // namespace
