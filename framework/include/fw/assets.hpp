#pragma once
// The web files built into the executable (Brotli-compressed, found through a
// table generated at build time) and how a requested path resolves to one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct AssetEntry {
  const char* path = nullptr;  // begins with "/"; null for an empty slot
  const unsigned char* data = nullptr;  // Brotli stream
  std::size_t stored_size = 0;
  std::size_t decoded_size = 0;
};

// The generated lookup table: slots in hash order, one displacement pair per bucket.
struct AssetTable {
  const AssetEntry* slots = nullptr;
  std::uint32_t slot_count = 0;
  const std::uint32_t (*displacements)[2] = nullptr;
  std::uint32_t bucket_count = 0;
};

struct Asset {
  std::string path;  // the file that was served, e.g. "/index.html"
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

class AssetSet {
 public:
  AssetSet() = default;
  AssetSet(AssetTable table, std::vector<std::string> script_hashes)
      : table_(table), script_hashes_(std::move(script_hashes)) {}

  // Exact lookup of a stored path ("/logo.png").
  const AssetEntry* find(std::string_view path) const;
  // Decoded bytes of a stored path; nothing when missing or undecodable.
  std::optional<std::vector<std::uint8_t>> read(std::string_view path) const;
  // A request path with the fallbacks: "" and "/" name the entry page, then
  // "<p>", "<p>.html", "<p>/index.html", else the entry page (logged).
  std::optional<Asset> resolve(std::string_view request_path) const;

  // "'sha256-…'" of every script file and inline page script, for the policy.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  std::vector<std::string> paths() const;
  bool empty() const { return table_.slot_count == 0; }

 private:
  AssetTable table_;
  std::vector<std::string> script_hashes_;
};

// The content type served for a path, by its extension.
std::string content_type_for(std::string_view path);

// The content-security policy sent with every page of the app's scheme:
// scripts only from the bundle, plus what the views need: the product's local
// servers (`overlay_origins`) in frames, fetches and images.
std::string content_security_policy(const std::vector<std::string>& script_hashes,
                                    const std::vector<std::string>& overlay_origins);

}  // namespace fw
