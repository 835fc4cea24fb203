#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::embedder {

// One file of the web client's build, keyed as the page asks for it ("/assets/app.js").
struct SourceFile {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

// Every regular file below `root`, sorted by key. Throws std::runtime_error with a message for
// the developer when `root` is not a built web client (no folder or no index.html).
std::vector<SourceFile> collect_files(const std::filesystem::path& root);

// A complete brotli stream of `bytes` at the highest quality.
std::vector<std::uint8_t> brotli_compress(const std::vector<std::uint8_t>& bytes);

// "'sha256-<base64 of SHA-256(bytes)>'", the form a content-security policy lists.
std::string csp_sha256(const std::vector<std::uint8_t>& bytes);

// The keys of the scripts that `page` (an HTML page at the root) loads through <script src>,
// in document order. Only paths on the page's own origin count.
std::vector<std::string> page_script_keys(std::string_view page);

// The keys whose hashes a policy must allow, in order: "/sw.js", then the script bundle that
// "/index.html" loads. Worker chunks and other files are not hashed.
std::vector<std::string> hashed_script_keys(const std::vector<SourceFile>& files);

// C++ source that defines `velmio::<function_name>()` returning an AssetStore over the files,
// compressed, with the script hashes: "/sw.js" first, then the bundle.
std::string generate_source(const std::vector<SourceFile>& files, std::string_view function_name);

}  // namespace velmio::embedder
