#include "embedder.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "assets/asset_index.h"
#include "base/ascii.h"

namespace velmio::embedder {
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

// A string literal that reproduces `text` byte for byte. Octal escapes are used because, unlike
// hex escapes, they cannot swallow a following character.
std::string cpp_string_literal(std::string_view text) {
  std::string literal = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' && c != '?') {
      literal += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      literal += escape;
    }
  }
  return literal + "\"";
}

void write_bytes(std::ostringstream& out, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 20 == 0 ? "\n    " : "") << static_cast<unsigned>(bytes[i]) << ',';
  }
  out << '\n';
}

}  // namespace

std::vector<SourceFile> collect_files(const fs::path& root) {
  std::error_code error;
  if (!fs::is_directory(root, error) || !fs::is_regular_file(root / "index.html", error)) {
    throw std::runtime_error("the built web client is missing at " + root.string() +
                             " (no index.html): build it first with `cd web && npx vite build`");
  }
  std::vector<SourceFile> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    files.push_back({"/" + relative, read_file(entry.path())});
  }
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

std::vector<std::uint8_t> brotli_compress(const std::vector<std::uint8_t>& bytes) {
  std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64);
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), bytes.data(), &size, out.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string csp_sha256(const std::vector<std::uint8_t>& bytes) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

namespace {

// The value of attribute `name` inside one start tag's text, quoted or not.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  const std::string lowered = ascii_lowered(tag);
  for (std::size_t at = lowered.find(name); at != std::string::npos;
       at = lowered.find(name, at + 1)) {
    const bool starts_word = at > 0 && std::isspace(static_cast<unsigned char>(lowered[at - 1]));
    std::size_t pos = at + name.size();
    while (pos < tag.size() && std::isspace(static_cast<unsigned char>(tag[pos]))) ++pos;
    if (!starts_word || pos >= tag.size() || tag[pos] != '=') continue;
    ++pos;
    while (pos < tag.size() && std::isspace(static_cast<unsigned char>(tag[pos]))) ++pos;
    if (pos < tag.size() && (tag[pos] == '"' || tag[pos] == '\'')) {
      const std::size_t end = tag.find(tag[pos], pos + 1);
      if (end == std::string_view::npos) return std::nullopt;
      return std::string(tag.substr(pos + 1, end - pos - 1));
    }
    std::size_t end = pos;
    while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) &&
           tag[end] != '>') {
      ++end;
    }
    return std::string(tag.substr(pos, end - pos));
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> page_script_keys(std::string_view page) {
  std::vector<std::string> keys;
  const std::string lowered = ascii_lowered(page);
  for (std::size_t at = lowered.find("<script"); at != std::string::npos;
       at = lowered.find("<script", at + 1)) {
    const std::size_t end = page.find('>', at);
    if (end == std::string_view::npos) break;
    std::optional<std::string> src = attribute(page.substr(at + 7, end - at - 7), "src");
    if (!src || src->empty() || src->find("//") != std::string::npos ||
        src->find(':') != std::string::npos) {
      continue;  // inline, or on another origin
    }
    std::string key = *src;
    key = key.substr(0, key.find_first_of("?#"));
    if (key.starts_with("./")) key.erase(0, 1);
    if (!key.starts_with("/")) key.insert(0, "/");
    keys.push_back(key);
  }
  return keys;
}

std::vector<std::string> hashed_script_keys(const std::vector<SourceFile>& files) {
  auto has = [&files](std::string_view key) {
    return std::any_of(files.begin(), files.end(),
                       [key](const SourceFile& file) { return file.key == key; });
  };
  std::vector<std::string> keys;
  if (has("/sw.js")) keys.push_back("/sw.js");
  for (const SourceFile& file : files) {
    if (file.key != "/index.html") continue;
    const std::string_view page(reinterpret_cast<const char*>(file.bytes.data()),
                                file.bytes.size());
    for (std::string& key : page_script_keys(page)) {
      if (has(key) && std::find(keys.begin(), keys.end(), key) == keys.end()) {
        keys.push_back(std::move(key));
      }
    }
  }
  return keys;
}

std::string generate_source(const std::vector<SourceFile>& files, std::string_view function_name) {
  std::vector<std::string_view> keys;
  for (const SourceFile& file : files) keys.push_back(file.key);
  const std::vector<std::uint32_t> index = build_asset_index(keys);

  std::ostringstream out;
  out << "// Generated by velmio-asset-embedder from the web client's build. Do not edit.\n"
         "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
         "#include \"assets/asset_store.h\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].key.size() << "-byte key, " << files[i].bytes.size() << " bytes\n"
        << "constexpr std::uint8_t kData" << i << "[] = {";
    write_bytes(out, brotli_compress(files[i].bytes));
    out << "};\n\n";
  }

  if (!files.empty()) {
    out << "constexpr velmio::AssetFile kSlots[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "    {std::string_view(" << cpp_string_literal(files[i].key) << ", "
          << files[i].key.size() << "), std::span<const std::uint8_t>(kData" << i << "), "
          << files[i].bytes.size() << "u},\n";
    }
    out << "};\n\nconstexpr std::uint32_t kIndex[] = {";
    for (std::size_t i = 0; i < index.size(); ++i)
      out << (i % 20 == 0 ? "\n    " : "") << index[i] << "u,";
    out << "\n};\n\n";
  }

  std::vector<std::string> hashes;
  for (const std::string& key : hashed_script_keys(files)) {
    const auto file = std::find_if(files.begin(), files.end(),
                                   [&key](const SourceFile& f) { return f.key == key; });
    hashes.push_back(csp_sha256(file->bytes));
  }
  if (!hashes.empty()) {
    out << "constexpr velmio::CspHash kScriptHashes[] = {\n";
    for (const std::string& hash : hashes) {
      out << "    {velmio::CspHashKind::Script, " << cpp_string_literal(hash) << "},\n";
    }
    out << "};\n\n";
  }

  out << "}  // namespace\n\nnamespace velmio {\n\nAssetStore " << function_name << "() {\n"
      << "  return AssetStore("
      << (files.empty() ? "AssetFileMap()" : "AssetFileMap(kSlots, kIndex)") << ", "
      << (hashes.empty() ? "std::span<const CspHash>()" : "kScriptHashes")
      << ", std::span<const PageHashes>());\n}\n\n}  // namespace velmio\n";
  return out.str();
}

}  // namespace velmio::embedder
