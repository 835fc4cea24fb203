/*
 * Tests AssetStore and build_asset_index through AssetFixture, which adds files either as text to
 * compress or as raw streams, then yields a store. read_asset is expected to return the
 * decompressed bytes for an exact key, and nothing for any other key or for a stream that fails to
 * decode. for_each_asset is expected to hand out the stored compressed bytes, and csp_hashes_for
 * to join the script-wide hashes with the per-page ones. Each test builds its own fixture, so no
 * state passes between tests.
 */
#include "assets/asset_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_fixture.h"
#include "assets/asset_index.h"

namespace velmio {
namespace {

// Copies the characters as bytes, so expected values compare directly with what read_asset
// returns.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(AssetStore, FindsEveryKeyOfALargeTableAndNothingElse) {
  // Enough keys that many share probe chains in the index.
  AssetFixture fixture;
  std::vector<std::string> keys;
  // Keys run from file-0 to file-299, so file-300 in the miss list below is one past the end.
  for (int i = 0; i < 300; ++i) keys.push_back("/assets/file-" + std::to_string(i) + ".js");
  for (const std::string& key : keys) fixture.add(key, "content of " + key);
  const AssetStore store = fixture.store();

  for (const std::string& key : keys) {
    EXPECT_EQ(store.read_asset(key), bytes_of("content of " + key)) << key;
  }
  // Each miss differs from a stored key by one change: a number out of range, letter case, a
  // dropped or added character, a missing leading slash, or the empty or root key.
  for (std::string_view miss : {"/assets/file-300.js", "/ASSETS/file-1.js", "/assets/file-1.j",
                                "/assets/file-1.js/", "assets/file-1.js", "", "/"}) {
    EXPECT_EQ(store.read_asset(miss), std::nullopt) << miss;
  }
}

TEST(AssetStore, KeysCompareByteForByte) {
  AssetFixture fixture;
  fixture.add("/index.html", "page").add("/Logo.svg", "logo").add("/caf\xC3\xA9.txt", "cafe");
  const AssetStore store = fixture.store();
  EXPECT_EQ(store.read_asset("/Logo.svg"), bytes_of("logo"));
  EXPECT_EQ(store.read_asset("/logo.svg"), std::nullopt);
  EXPECT_EQ(store.read_asset("/caf\xC3\xA9.txt"), bytes_of("cafe"));
  EXPECT_EQ(store.read_asset("/cafe\xCC\x81.txt"), std::nullopt);  // same text, other bytes
  // The view is 12 bytes long and ends in a zero byte, so the lookup must go by the view's length
  // rather than stop at a terminator; it misses.
  EXPECT_EQ(store.read_asset(std::string_view("/index.html\0", 12)), std::nullopt);
}

TEST(AssetStore, AnEmptyStoreHoldsNothing) {
  // A default-constructed store, expected to answer every query with nothing rather than fail.
  const AssetStore store;
  EXPECT_EQ(store.read_asset("/index.html"), std::nullopt);
  int visited = 0;
  store.for_each_asset([&](std::string_view, std::span<const std::uint8_t>) { ++visited; });
  EXPECT_EQ(visited, 0);
  EXPECT_TRUE(store.csp_hashes_for("/index.html").empty());
}

// One case of the broken-stream suite: a name for the generated test and the raw bytes stored as
// the file.
struct BrokenStream {
  const char* name;
  std::vector<std::uint8_t> stream;
};

class AssetStoreBrokenStream : public testing::TestWithParam<BrokenStream> {};

TEST_P(AssetStoreBrokenStream, IsAMiss) {
  AssetFixture fixture;
  // A healthy file beside the broken one shows that a bad stream fails only its own lookup.
  fixture.add_stream("/broken.js", GetParam().stream).add("/index.html", "page");
  const AssetStore store = fixture.store();
  EXPECT_EQ(store.read_asset("/broken.js"), std::nullopt);
  EXPECT_EQ(store.read_asset("/index.html"), bytes_of("page"));
}

std::vector<BrokenStream> broken_streams() {
  // 5000 repeated characters plus a tail make the stream long enough that dropping its last 3
  // bytes leaves a prefix that does not finish.
  const std::string content(5000, 'x');
  std::vector<std::uint8_t> whole = brotli_stream(content + "tail of the file");
  std::vector<std::uint8_t> truncated(whole.begin(), whole.end() - 3);
  std::vector<std::uint8_t> trailing = whole;
  // One extra zero byte after a complete stream; the test expects this to be rejected, not
  // ignored.
  trailing.push_back(0x00);
  std::vector<std::uint8_t> corrupted = brotli_stream("short text, compressed");
  // Flips every bit of the first byte of an otherwise valid stream.
  corrupted[0] ^= 0xFF;
  return {{"empty", {}},
          {"garbage", bytes_of("this is not brotli at all")},
          {"truncated", truncated},
          {"bytes_after_the_end", trailing},
          {"corrupted_header", corrupted}};
}

INSTANTIATE_TEST_SUITE_P(Streams, AssetStoreBrokenStream, testing::ValuesIn(broken_streams()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AssetStore, DecodesEmptyAndLargeFilesAndGivesEachCallItsOwnBuffer) {
  std::string large;
  // Each byte is (i * 7919) % 251, so the 200000-byte file holds values from 0 to 250 rather than
  // one repeated character.
  for (int i = 0; i < 200000; ++i) large.push_back(static_cast<char>((i * 7919) % 251));
  AssetFixture fixture;
  fixture.add("/empty.txt", "").add("/large.bin", large);
  // A file whose stored length hint is missing must still decode whole.
  fixture.add_stream("/unsized.bin", brotli_stream(large));
  const AssetStore store = fixture.store();

  // An empty file is a present, empty vector, which is distinct from the nullopt of a miss.
  EXPECT_EQ(store.read_asset("/empty.txt"), std::vector<std::uint8_t>{});
  EXPECT_EQ(store.read_asset("/large.bin"), bytes_of(large));
  EXPECT_EQ(store.read_asset("/unsized.bin"), bytes_of(large));

  // Changing the returned buffer must not change what a later read returns, so each call must get
  // its own buffer.
  auto first = store.read_asset("/large.bin");
  ASSERT_TRUE(first);
  (*first)[0] ^= 0xFF;
  EXPECT_EQ(store.read_asset("/large.bin"), bytes_of(large));
}

TEST(AssetStore, VisitsEveryFileWithItsStoredBytes) {
  AssetFixture fixture;
  fixture.add("/a.js", "a").add("/b/c.css", "c");
  const AssetStore store = fixture.store();
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seen;
  // The span is the compressed stream as stored, so it is compared with brotli_stream of the text,
  // not with the text itself.
  store.for_each_asset([&](std::string_view key, std::span<const std::uint8_t> compressed) {
    seen.emplace_back(std::string(key),
                      std::vector<std::uint8_t>(compressed.begin(), compressed.end()));
  });
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> expected{
      {"/a.js", brotli_stream("a")}, {"/b/c.css", brotli_stream("c")}};
  // The comparison is ordered, so the test expects files to be visited in the order they were
  // added.
  EXPECT_EQ(seen, expected);
}

TEST(AssetStore, PolicyHashesAreTheScriptsThenThePagesOwn) {
  AssetFixture fixture;
  fixture.add("/index.html", "page")
      .add_script_hash("'sha256-sw'")
      .add_script_hash("'sha256-bundle'")
      .add_page_hash("/index.html", "'sha256-inline'");
  const AssetStore store = fixture.store();

  auto values = [](const std::vector<CspHash>& hashes) {
    std::vector<std::string_view> out;
    for (const CspHash& hash : hashes) out.push_back(hash.value);
    return out;
  };
  // Script hashes come first, in the order they were added, then the page's own hash.
  EXPECT_EQ(values(store.csp_hashes_for("/index.html")),
            (std::vector<std::string_view>{"'sha256-sw'", "'sha256-bundle'", "'sha256-inline'"}));
  // A path with no page hash still gets every script hash.
  EXPECT_EQ(values(store.csp_hashes_for("/other.html")),
            (std::vector<std::string_view>{"'sha256-sw'", "'sha256-bundle'"}));
}

TEST(AssetIndex, RefusesDuplicateKeys) {
  const std::vector<std::string_view> keys{"/a", "/b", "/a"};
  // An index over a repeated key throws instead of letting one entry shadow the other.
  EXPECT_THROW(build_asset_index(keys), std::invalid_argument);
}

}  // namespace
}  // namespace velmio
