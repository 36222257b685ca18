/*
 * Reads minisign public keys and signatures and verifies them with OpenSSL. A text is unwrapped
 * from base64 if needed, split into lines, and its second line decoded into algorithm, key id and
 * key or signature bytes. Files are hashed with BLAKE2b-512, in pieces through FileDigest or at
 * once by verify(), and the Ed25519 signature is checked over that digest. A second signature
 * covers the trusted comment, and a file is accepted only when both hold.
 */
#include "fw/updater/minisign.hpp"

#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace fw::updater {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  return s;
}

// Splits on newlines and drops a carriage return before them: "a\r\nb\n" gives "a" and "b". Blank
// lines at the end are dropped but those in between are kept, so they still count against the
// expected number of lines. The views point into text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

// The settings and the manifest carry the texts base64-encoded; people paste them raw.
std::expected<std::string, std::string> unwrap(std::string_view text, std::string_view what) {
  text = trim(text);
  // A raw text is known by its opening words; they contain a space and a colon, which base64
  // cannot, so the two forms cannot be confused.
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = base64_decode(text);
  if (!decoded) return std::unexpected(fmt::format("{} is neither a minisign text nor base64 of one", what));
  std::string inner(decoded->begin(), decoded->end());
  if (!inner.starts_with(kUntrusted))
    return std::unexpected(fmt::format("{} does not start with \"untrusted comment: \"", what));
  return inner;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Answers false both for a signature that does not match and for an OpenSSL call that fails, so a
// set-up failure can never pass as a valid signature.
bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t, 64> sig, std::span<const std::uint8_t> msg) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()),
               EVP_PKEY_free);
  if (!pkey) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing, and for the same reason the message
  // goes in whole through the one-shot EVP_DigestVerify below.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

}  // namespace

// ctx must stay declared before ok, whose initialiser uses it. Once ok is false it stays false, so
// a failure at set-up or in any update surfaces in finish().
struct FileDigest::State {
  MdCtxPtr ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) == 1;
};

FileDigest::FileDigest() : state_(std::make_unique<State>()) {}
FileDigest::~FileDigest() = default;

void FileDigest::update(std::span<const std::uint8_t> bytes) {
  if (state_->ok) state_->ok = EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) == 1;
}

// Can succeed only once: ok is cleared afterwards, so later updates are ignored and a second
// finish() gives an error instead of a wrong digest.
std::expected<Digest, std::string> FileDigest::finish() {
  Digest out{};
  unsigned int len = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &len) != 1 || len != out.size())
    return std::unexpected(std::string("BLAKE2b-512 is not available"));
  state_->ok = false;
  return out;
}

// Packs three bytes into 24 bits and takes four 6-bit groups from the top. The single byte 0x4D
// becomes 0x4D0000, whose groups 19 and 16 give "TQ", and the two missing bytes become "==".
std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = std::uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Strict decoding: padding is required, and blanks or line breaks are accepted only around the
// text, not inside it. Empty text decodes to no bytes.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  text = trim(text);
  std::size_t pad = 0;
  while (!text.empty() && text.back() == '=' && pad < 2) {
    text.remove_suffix(1);
    ++pad;
  }
  if ((text.size() + pad) % 4 != 0) return std::unexpected(std::string("invalid base64 length"));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    auto v = kAlphabet.find(c);
    if (v == std::string_view::npos) return std::unexpected(std::string("invalid base64 character"));
    // Old bits may run off the top of acc without harm, as only the lowest few are still unread.
    // For "TWE=", T and W make 12 bits: 77 goes out and 4 bits stay. E makes 10: 97 goes out and 2
    // bits stay.
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(std::uint8_t((acc >> bits) & 0xff));
    }
  }
  // The bits left over must be zero, so that one byte string has one spelling: "TWE=" leaves 00
  // and passes, while "TWF=" leaves 01 and is refused.
  if (bits >= 6 || (acc & ((1u << bits) - 1)) != 0) return std::unexpected(std::string("invalid base64 padding"));
  return out;
}

namespace {

struct Decoded {
  std::string text;
  std::vector<std::string> lines;
  std::vector<std::uint8_t> payload;  // the second line, decoded
};

// Shared front end of both parsers. The exact line count is checked before the second line is
// read, and the exact payload length lets the callers copy from fixed offsets without further
// checks.
std::expected<Decoded, std::string> decode_text(std::string_view text, std::string_view what, std::size_t lines,
                                                std::size_t payload) {
  auto inner = unwrap(text, what);
  if (!inner) return std::unexpected(inner.error());
  Decoded d;
  // Copied into strings because the views point into inner, which ends with this function.
  for (auto line : lines_of(*inner)) d.lines.emplace_back(line);
  if (d.lines.size() != lines) return std::unexpected(fmt::format("{} must have {} lines", what, lines));
  auto raw = base64_decode(d.lines[1]);
  if (!raw || raw->size() != payload) return std::unexpected(fmt::format("{} line is not minisign's", what));
  d.payload = std::move(*raw);
  return d;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key, which is how the offsets 2
  // and 10 below come about.
  auto d = decode_text(text, "public key", 2, 42);
  if (!d) return std::unexpected(d.error());
  auto* raw = &d->payload;
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::unexpected(std::string("public key is not an Ed25519 minisign key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature. The four lines are
  // untrusted comment, payload, trusted comment and the signature over that comment.
  auto d = decode_text(text, "signature", 4, 74);
  if (!d) return std::unexpected(d.error());
  auto* raw = &d->payload;
  const auto& lines = d->lines;
  Signature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
    return std::unexpected(std::string(
        "signature is in minisign's legacy form (\"Ed\"); only pre-hashed (\"ED\") signatures are accepted"));
  if ((*raw)[0] != 'E' || (*raw)[1] != 'D') return std::unexpected(std::string("signature uses an unknown algorithm"));
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  if (!lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("signature has no \"trusted comment: \" line"));
  // Kept byte for byte apart from the line ending, since these bytes are part of what the last
  // line signs.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64)
    return std::unexpected(std::string("signature's trusted-comment signature is malformed"));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data) {
  FileDigest digest;
  digest.update(data);
  auto done = digest.finish();
  if (!done) return std::unexpected(done.error());
  return verify_digest(key, signature, *done);
}

namespace {

std::expected<void, std::string> check_key(const PublicKey& key, const Signature& signature) {
  if (signature.key_id != key.key_id)
    return std::unexpected(fmt::format("signature was made with key {}, not the update key {}",
                                       key_id_hex(signature.key_id), key_id_hex(key.key_id)));
  return {};
}

// The signed message is the file signature's 64 bytes followed by the comment. Including the
// signature ties the comment to this one file, so a comment cannot be carried over from another
// signature by the same key.
std::expected<void, std::string> check_global(const PublicKey& key, const Signature& signature) {
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key, signature.global_signature, global))
    return std::unexpected(std::string("signature's trusted comment has been altered"));
  return {};
}

}  // namespace

std::expected<void, std::string> verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest) {
  // Comparing ids first only gives a clearer error when the wrong key was used; the id itself
  // proves nothing, and the signature checks below decide.
  if (auto ok = check_key(key, signature); !ok) return ok;
  if (!ed25519_verify(key, signature.signature, digest))
    return std::unexpected(std::string("signature does not match the downloaded file"));
  return check_global(key, signature);
}

// Needs no file, so the comment can be relied on before anything is downloaded. It says nothing
// about the file itself, which still needs verify_digest().
std::expected<void, std::string> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  if (auto ok = check_key(key, signature); !ok) return ok;
  return check_global(key, signature);
}

// Prints the last byte first, reading the id as a little-endian number: 01, six zero bytes, then
// AB gives "AB00000000000001".
std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id) {
  std::string out;
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

}  // namespace fw::updater
