// Embeds a folder of built web files into a C++ source: every file
// Brotli-compressed, a minimal perfect-hash table over the paths, and the
// 'sha256-…' hashes of the scripts for the content-security policy.
//
// usage: corvane-embed-assets <folder> <output.cpp> <function name>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fw/asset_hash.hpp"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string path;  // "/index.html"
  std::string bytes;
  std::string stored;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "brotli compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

// The bodies of a page's inline <script> elements (those without src).
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    const auto tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    const auto close = lower.find("</script>", tag_end);
    if (close == std::string::npos) break;
    const std::string tag = lower.substr(pos, tag_end - pos);
    if (tag.find(" src=") == std::string::npos && tag.find("\nsrc=") == std::string::npos) {
      std::string body = html.substr(tag_end + 1, close - tag_end - 1);
      if (!body.empty()) out.push_back(body);
    }
    pos = close;
  }
  return out;
}

struct Layout {
  std::uint32_t slots = 0, buckets = 0;
  std::vector<std::array<std::uint32_t, 2>> displacements;
  std::vector<int> slot_file;  // file index per slot, -1 empty
};

// Hash and displace: buckets largest first, each gets the first displacement
// pair that puts all its keys into free slots.
std::optional<Layout> try_layout(const std::vector<File>& files, std::uint32_t slots) {
  Layout l;
  l.slots = slots;
  l.buckets = std::max<std::uint32_t>(1, (static_cast<std::uint32_t>(files.size()) + 3) / 4);
  l.displacements.assign(l.buckets, {0, 0});
  l.slot_file.assign(slots, -1);
  std::vector<std::vector<int>> members(l.buckets);
  for (int i = 0; i < static_cast<int>(files.size()); ++i)
    members[fw::asset_bucket(fw::asset_hash(files[i].path), l.buckets)].push_back(i);
  std::vector<std::uint32_t> order(l.buckets);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return members[a].size() > members[b].size(); });
  for (auto b : order) {
    if (members[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t d0 = 0; d0 < slots && !placed; ++d0) {
      for (std::uint32_t d1 = 0; d1 < slots && !placed; ++d1) {
        std::vector<std::uint32_t> taken;
        bool ok = true;
        for (int f : members[b]) {
          auto s = fw::asset_slot(fw::asset_hash(files[f].path), d0, d1, slots);
          if (l.slot_file[s] != -1 || std::find(taken.begin(), taken.end(), s) != taken.end()) {
            ok = false;
            break;
          }
          taken.push_back(s);
        }
        if (!ok) continue;
        for (std::size_t k = 0; k < taken.size(); ++k) l.slot_file[taken[k]] = members[b][k];
        l.displacements[b] = {d0, d1};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return l;
}

void write_bytes(std::ostream& out, const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: corvane-embed-assets <folder> <output.cpp> <function name>\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<File> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    File f;
    f.path = "/" + fs::relative(e.path(), root).generic_string();
    f.bytes = read_file(e.path());
    f.stored = brotli(f.bytes);
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  if (std::none_of(files.begin(), files.end(), [](const File& f) { return f.path == "/index.html"; })) {
    std::cerr << "corvane-embed-assets: " << root << " has no index.html\n";
    return 1;
  }

  std::vector<std::string> hashes;
  for (const auto& f : files) {
    if (f.path.ends_with(".js") || f.path.ends_with(".mjs")) hashes.push_back(sha256_source(f.bytes));
    if (f.path.ends_with(".html"))
      for (const auto& s : inline_scripts(f.bytes)) hashes.push_back(sha256_source(s));
  }

  std::optional<Layout> layout;
  for (auto slots = static_cast<std::uint32_t>(files.size()); !layout; ++slots) layout = try_layout(files, slots);

  std::ostringstream out;
  out << "// Generated by corvane-embed-assets from " << root.generic_string() << "; do not edit.\n"
      << "#include \"fw/assets.hpp\"\n\nnamespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].path << "\nconst unsigned char file_" << i << "[] = {";
    write_bytes(out, files[i].stored);
    out << "\n};\n";
  }
  out << "const fw::AssetEntry slots[] = {\n";
  for (int f : layout->slot_file) {
    if (f < 0) {
      out << "  {},\n";
      continue;
    }
    out << "  {\"" << files[f].path << "\", file_" << f << ", sizeof file_" << f << ", " << files[f].bytes.size()
        << "},\n";
  }
  out << "};\nconst std::uint32_t displacements[][2] = {\n";
  for (const auto& d : layout->displacements) out << "  {" << d[0] << ", " << d[1] << "},\n";
  out << "};\n}  // namespace\n\nfw::AssetSet " << argv[3] << "() {\n  return fw::AssetSet(fw::AssetTable{slots, "
      << layout->slots << ", displacements, " << layout->buckets << "}, {";
  for (const auto& h : hashes) out << "\"" << h << "\", ";
  out << "});\n}\n";

  // Only rewrite when the text changed, so unchanged assets don't recompile.
  const std::string text = out.str();
  if (fs::exists(argv[2]) && read_file(argv[2]) == text) return 0;
  std::ofstream(argv[2], std::ios::binary) << text;
  return 0;
}
