/*
 * Checks the embedder's pieces on small inputs, then the stores it generates. The hash,
 * page-parsing and key-selection functions are tested directly against fixed strings, and
 * collect_files is tested for the error it raises on a folder that is not a built client. Two
 * generated stores, one from a fixture folder and one from the real web client build, are compared
 * file by file with the folders on disk through read_asset and for_each_asset. Their script hashes
 * are recomputed with csp_sha256 to check both content and order, and every stored key is served
 * through serve_asset to check status, Content-Type and body.
 */
#include "embedder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "assets/asset_store.h"
#include "assets/embedded_web.h"
#include "assets/serve_asset.h"

namespace velmio {
AssetStore fixture_asset_store();  // generated from the fixture folder by the embedder
}

namespace velmio::embedder {
namespace {

namespace fs = std::filesystem;

// Copies each char as one byte, so test strings and file contents compare directly with the byte
// vectors the store returns.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(CspSha256, MatchesKnownDigests) {
  // The expected text includes both quotes and the sha256- prefix, so the whole policy token is
  // checked, not only the base64.
  EXPECT_EQ(csp_sha256(bytes_of("")), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(csp_sha256(bytes_of("abc")), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

struct PageCase {
  std::string page;
  std::vector<std::string> keys;
};

class PageScriptKeys : public testing::TestWithParam<PageCase> {};

TEST_P(PageScriptKeys, AreTheScriptsThePageLoadsFromItsOrigin) {
  EXPECT_EQ(page_script_keys(GetParam().page), GetParam().keys);
}

// Cases in order: a typical module script with extra attributes; upper-case tags, single quotes
// and no quotes, where a relative path with a query and one with a fragment come back as root keys
// with both dropped; a data-src attribute that must not be taken for src, plus spaces around the
// equals sign; an inline script with no src; an absolute and a protocol-relative URL, both off the
// page's origin; and a preload link plus a script tag that never closes, neither of which yields a
// key.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageScriptKeys,
    testing::Values(
        PageCase{"<script type=\"module\" crossorigin src=\"/assets/index-CSQNcNCh.js\"></script>",
                 {"/assets/index-CSQNcNCh.js"}},
        PageCase{"<SCRIPT SRC='./a.js?v=1'></SCRIPT><script src=b.js#x></script>",
                 {"/a.js", "/b.js"}},
        PageCase{"<script data-src=\"/x.js\" src = /y.js></script>", {"/y.js"}},
        PageCase{"<script>document.write('<p>')</script>", {}},
        PageCase{
            "<script src=\"https://cdn.example/x.js\"></script><script src=//cdn/x.js></script>",
            {}},
        PageCase{"<link rel=\"modulepreload\" href=\"/assets/x.js\"><script src=\"/s.js\"", {}}));

TEST(HashedScriptKeys, AreTheServiceWorkerThenTheBundleThePageLoads) {
  const auto file = [](std::string key, std::string_view content) {
    return SourceFile{std::move(key), bytes_of(content)};
  };
  // The page also loads /assets/gone.js, which is not among the files, so only app.js can be
  // hashed; the worker file is present but is never hashed.
  const std::string page =
      "<script type=\"module\" src=\"/assets/app.js\"></script><script src=\"/assets/gone.js\">";
  std::vector<SourceFile> files{file("/assets/app.js", "app"), file("/assets/open.worker.js", "w"),
                                file("/index.html", page), file("/sw.js", "sw")};
  // /sw.js comes first in the result even though it is last in the list.
  EXPECT_EQ(hashed_script_keys(files), (std::vector<std::string>{"/sw.js", "/assets/app.js"}));
  // /sw.js is last in the list, so pop_back removes the service worker and leaves only the bundle.
  files.pop_back();
  EXPECT_EQ(hashed_script_keys(files), (std::vector<std::string>{"/assets/app.js"}));
}

TEST(CollectFiles, RefusesAFolderThatIsNotABuiltClient) {
  const fs::path empty = fs::path(testing::TempDir()) / "velmio-embedder-empty";
  fs::create_directories(empty);
  // A folder that does not exist and an existing empty one with no index.html must both be
  // refused, and each message must name the folder and the build command to run.
  for (const fs::path& folder : {empty / "missing", empty}) {
    try {
      collect_files(folder);
      ADD_FAILURE() << "accepted " << folder;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(folder.string()), std::string::npos);
      EXPECT_NE(std::string(error.what()).find("npx vite build"), std::string::npos);
    }
  }
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string_view> hash_values(const AssetStore& store) {
  std::vector<std::string_view> values;
  for (const CspHash& hash : store.script_hashes()) {
    EXPECT_EQ(hash.kind, CspHashKind::Script);
    // 53 characters: one quote, the seven of sha256-, 44 base64 characters for a 32-byte digest,
    // and the closing quote.
    EXPECT_EQ(hash.value.size(), 53u) << hash.value;
    values.push_back(hash.value);
  }
  return values;
}

// Every file of the folder comes back out of the store with its exact bytes, under its own key,
// and the store holds nothing else.
void expect_round_trip(const AssetStore& store, const fs::path& folder) {
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // Relative path with '/' separators and a leading slash, so the key has the store's form on
    // every platform.
    const std::string key = "/" + fs::relative(entry.path(), folder).generic_string();
    on_disk.insert(key);
    const std::string content = read_text(entry.path());
    EXPECT_EQ(store.read_asset(key), bytes_of(content)) << key;
  }
  std::set<std::string> stored;
  store.for_each_asset(
      [&](std::string_view key, std::span<const std::uint8_t>) { stored.emplace(key); });
  // Comparing the two key sets catches stored extras that the per-file loop above cannot see.
  EXPECT_EQ(stored, on_disk);
}

TEST(EmbeddedFixture, RoundTripsAwkwardNamesAndEmptyFiles) {
  const fs::path folder = VELMIO_TEST_FIXTURE_DIR;
  const AssetStore store = fixture_asset_store();
  expect_round_trip(store, folder);
  // The name holds double and single quotes, a question mark, a backslash, a space and non-ASCII
  // UTF-8 bytes, and each must survive the generated C++ source byte for byte.
  EXPECT_EQ(store.read_asset("/odd \"name\" 'q' ? \\ \xC3\xA9.txt"), bytes_of("odd\n"));
  // An empty file must still be stored under its key, with no bytes.
  EXPECT_EQ(store.read_asset("/empty.txt"), std::vector<std::uint8_t>{});
  // Order matters: the service worker's hash first, then that of the bundle the fixture's
  // index.html loads.
  EXPECT_EQ(hash_values(store),
            (std::vector<std::string_view>{
                csp_sha256(bytes_of(read_text(folder / "sw.js"))),
                csp_sha256(bytes_of(read_text(folder / "assets/app-1a2b.js")))}));
  EXPECT_TRUE(store.page_hashes().empty());
}

TEST(EmbeddedWebClient, HoldsTheBuiltClientExactly) {
  const fs::path folder = VELMIO_TEST_WEB_DIST;
  const AssetStore store = embedded_asset_store();
  expect_round_trip(store, folder);

  // The hashes: the service worker's, then that of the script the page loads.
  const std::string page = read_text(folder / "index.html");
  std::smatch script;
  ASSERT_TRUE(
      std::regex_search(page, script, std::regex(R"(<script[^>]*src="(/assets/[^"]+\.js)\")")));
  std::vector<std::string> expected;
  // The service worker is optional in a build, so its hash is expected only when the file exists.
  if (fs::exists(folder / "sw.js"))
    expected.push_back(csp_sha256(bytes_of(read_text(folder / "sw.js"))));
  // substr(1) drops the leading slash; an absolute path joined with operator/ would replace the
  // folder instead of being appended to it.
  expected.push_back(csp_sha256(bytes_of(read_text(folder / script[1].str().substr(1)))));
  const std::vector<std::string_view> actual = hash_values(store);
  EXPECT_EQ(std::vector<std::string>(actual.begin(), actual.end()), expected);
  EXPECT_TRUE(store.page_hashes().empty());
}

TEST(EmbeddedWebClient, ServesEveryBuiltFileUnderItsOwnPathWithItsType) {
  // Each stored key's suffix after its last dot must be listed here; a key with no dot looks up an
  // empty suffix, which is absent, so it fails as well.
  const std::map<std::string, std::string, std::less<>> type_by_suffix{
      {".js", "text/javascript"},
      {".html", "text/html"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain"},
      {".json", "application/json"},
      {".ico", "image/vnd.microsoft.icon"},
      {".png", "image/png"}};
  const AssetStore store = embedded_asset_store();
  store.for_each_asset([&](std::string_view key, std::span<const std::uint8_t>) {
    const std::size_t dot = key.rfind('.');
    const auto suffix = type_by_suffix.find(dot == key.npos ? "" : key.substr(dot));
    // ASSERT_NE returns from the lambda only, so an unknown key skips its remaining checks while
    // the other keys are still served.
    ASSERT_NE(suffix, type_by_suffix.end()) << "a file the client is not known to have: " << key;
    // serve_asset takes a full URL, so the key is appended to the velmio scheme and host.
    const AssetResponse response = serve_asset(store, "velmio://localhost" + std::string(key));
    EXPECT_EQ(response.status, 200) << key;
    EXPECT_EQ(response.header("Content-Type"), suffix->second) << key;
    EXPECT_EQ(response.body, store.read_asset(key)) << key;
  });
}

}  // namespace
}  // namespace velmio::embedder
