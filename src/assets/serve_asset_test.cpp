/*
 * Tests serve_asset over AssetFixture stores. web_fixture mirrors a small client and adds files
 * that reach each fallback, a page with bytes that are not valid UTF-8, and a stream that cannot
 * decode. The parameterised cases check the body and both headers for addresses that hit a file,
 * fall through to the page, or lie off the origin. A second suite stores a broken /index.html, so
 * every miss ends in the 500 answer carrying the decoded path; two single tests cover a custom
 * origin and a store with no page.
 */
#include "assets/serve_asset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_fixture.h"

namespace velmio {
namespace {

const std::string kPage = "<!doctype html><html><body>page</body></html>";
// 18 bytes with embedded zeros, so the length is explicit; it sniffs as PNG.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\xff\xfe", 18);
// Starts with the icon signature row and is stored under a .ico name.
const std::string kIco = std::string("\x00\x00\x01\x00\x01\x00\x10\x10", 8);

// A small web client with the same kinds of files as the real one, plus a few that reach the
// other fallbacks.
AssetFixture web_fixture() {
  AssetFixture fixture;
  // /page.html and /dir/index.html reach the second and third tries; /bad.html holds two bytes
  // that are not valid UTF-8; /broken.js is a stream that cannot decode, so reading it misses.
  fixture.add("/index.html", kPage)
      .add("/sw.js", "self.skipWaiting()")
      .add("/version.json", "{\"build_id\":\"b1\"}")
      .add("/assets/app-1.js", "console.log(1)")
      .add("/assets/app-1.css", "p{}")
      .add("/logo.png", kPng)
      .add("/favicon.ico", kIco)
      .add("/logo.svg", "<svg/>")
      .add("/README.txt", "about the images")
      .add("/page.html", "<p>second page</p>")
      .add("/dir/index.html", "<p>folder page</p>")
      .add("/bad.html", "<p>\xFF\xC3</p>")
      .add_stream("/broken.js", {1, 2, 3, 4});
  return fixture;
}

// Copies the body bytes into a string for comparison.
std::string body_text(const AssetResponse& response) {
  return {response.body.begin(), response.body.end()};
}

struct ServeCase {
  std::string address;
  std::string body;
  std::string type;
};

// Names each case by its address only.
void PrintTo(const ServeCase& c, std::ostream* os) { *os << testing::PrintToString(c.address); }

class ServeAsset : public testing::TestWithParam<ServeCase> {};

TEST_P(ServeAsset, AnswersWithTheFileAndItsType) {
  AssetFixture fixture = web_fixture();
  const AssetResponse response = serve_asset(fixture.store(), GetParam().address);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(body_text(response), GetParam().body);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Exactly these two headers, in this order.
  EXPECT_EQ(response.headers, (Headers{{"Content-Type", GetParam().type},
                                       {"Access-Control-Allow-Origin", "velmio://localhost"}}));
}

// The default origin, used to build the addresses.
const std::string kO = "velmio://localhost";

// %2573w.js decodes once to %73w.js, which misses, so the page answers but the type still follows
// the js suffix. /assets/../sw.js keeps .. as a name and also falls to the page. After the origin,
// .evil.example does not start with a slash, so the path is empty and the page answers as
// text/html.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServeAsset,
    testing::Values(
        // the origin's root, with and without the final slash
        ServeCase{kO, kPage, "text/html"}, ServeCase{kO + "/", kPage, "text/html"},
        ServeCase{kO + "?x=1#top", kPage, "text/html"},
        // the stored files as the page asks for them
        ServeCase{kO + "/index.html", kPage, "text/html"},
        ServeCase{kO + "/sw.js", "self.skipWaiting()", "text/javascript"},
        ServeCase{kO + "/assets/app-1.js", "console.log(1)", "text/javascript"},
        ServeCase{kO + "/assets/app-1.css", "p{}", "text/css"},
        ServeCase{kO + "/version.json", "{\"build_id\":\"b1\"}", "application/json"},
        ServeCase{kO + "/logo.svg", "<svg/>", "image/svg+xml"},
        ServeCase{kO + "/README.txt", "about the images", "text/plain"},
        ServeCase{kO + "/logo.png", kPng, "image/png"},
        ServeCase{kO + "/favicon.ico", kIco, "image/vnd.microsoft.icon"},
        // query and fragment play no part
        ServeCase{kO + "/version.json?t=1700000000", "{\"build_id\":\"b1\"}", "application/json"},
        ServeCase{kO + "/sw.js#frag?not-a-query", "self.skipWaiting()", "text/javascript"},
        ServeCase{kO + "/sw.js/", "self.skipWaiting()", "text/javascript"},
        // percent-decoding, once
        ServeCase{kO + "/%73w.js", "self.skipWaiting()", "text/javascript"},
        ServeCase{kO + "/assets%2Fapp-1.js", "console.log(1)", "text/javascript"},
        ServeCase{kO + "/%2573w.js", kPage, "text/javascript"},
        // both separators; empty and "." components drop out; ".." is not resolved
        ServeCase{kO + "/assets\\app-1.js", "console.log(1)", "text/javascript"},
        ServeCase{kO + "/assets%5Capp-1.js", "console.log(1)", "text/javascript"},
        ServeCase{kO + "//assets//./app-1.js", "console.log(1)", "text/javascript"},
        ServeCase{kO + "/assets/../sw.js", kPage, "text/javascript"},
        // the ".html" and "/index.html" tries
        ServeCase{kO + "/index", kPage, "text/html"},
        ServeCase{kO + "/page", "<p>second page</p>", "text/html"},
        ServeCase{kO + "/dir", "<p>folder page</p>", "text/html"},
        ServeCase{kO + "/dir/", "<p>folder page</p>", "text/html"},
        // the page for everything else, typed by the path that was asked for
        ServeCase{kO + "/assets/", kPage, "text/html"},
        ServeCase{kO + "/INDEX.HTML", kPage, "text/html"},
        ServeCase{kO + "/api/v1/me", kPage, "text/html"},
        ServeCase{kO + "/api/v1/channels/c1/messages?limit=50", kPage, "text/html"},
        ServeCase{kO + "/missing.js", kPage, "text/javascript"},
        ServeCase{kO + "/missing.png", kPage, "text/html"},
        ServeCase{kO + "/missing.bin", kPage, "text/html"},
        ServeCase{kO + "/broken.js", kPage, "text/javascript"},
        // only the page's own origin counts; scheme and host in any case
        ServeCase{"VELMIO://LocalHost/sw.js", "self.skipWaiting()", "text/javascript"},
        ServeCase{"https://example.com/sw.js", kPage, "text/html"},
        ServeCase{kO + ".evil.example/sw.js", kPage, "text/html"},
        // pages pass a UTF-8 check; nothing else in them changes
        ServeCase{kO + "/bad.html", "<p>\xEF\xBF\xBD\xEF\xBF\xBD</p>", "text/html"},
        ServeCase{kO + "/bad", "<p>\xEF\xBF\xBD\xEF\xBF\xBD</p>", "text/html"}));

TEST(ServeAssetOrigin, AllowsThePagesOwnOrigin) {
  AssetFixture fixture = web_fixture();
  // A non-default origin passed in must both match the address and be echoed in the header;
  // header() finds it by a lowercase name.
  const AssetResponse response =
      serve_asset(fixture.store(), "http://velmio.localhost/sw.js", "http://velmio.localhost");
  EXPECT_EQ(body_text(response), "self.skipWaiting()");
  EXPECT_EQ(response.header("access-control-allow-origin"), "http://velmio.localhost");
}

struct MissCase {
  std::string address;
  std::string body;
};

void PrintTo(const MissCase& c, std::ostream* os) { *os << testing::PrintToString(c.address); }

class ServeAssetWithoutPage : public testing::TestWithParam<MissCase> {};

// Only when even the page is missing or broken: 500 with the decoded path of the request.
TEST_P(ServeAssetWithoutPage, Answers500WithThePath) {
  AssetFixture fixture;
  // The page is stored as a stream that cannot decode, so the last try fails while /sw.js still
  // reads.
  fixture.add("/sw.js", "sw").add_stream("/index.html", {0xde, 0xad});
  const AssetResponse response = serve_asset(fixture.store(), GetParam().address);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(body_text(response), GetParam().body);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(response.headers, (Headers{{"Content-Type", "text/plain"},
                                       {"Access-Control-Allow-Origin", "velmio://localhost"}}));
  // No key answered, so key stays empty.
  EXPECT_EQ(response.key, "");
}

// /x/y/ loses its trailing slash; a%2 and a%zz%4 keep their incomplete escapes; %FF%C3 is replaced
// by two three-byte sequences; caf%C3%A9 is valid UTF-8 and passes unchanged; an address off the
// origin reports index.html.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServeAssetWithoutPage,
    testing::Values(MissCase{kO, "asset not found: index.html"},
                    MissCase{kO + "/", "asset not found: index.html"},
                    MissCase{kO + "/x/y/", "asset not found: x/y"},
                    MissCase{kO + "/a%2", "asset not found: a%2"},
                    MissCase{kO + "/a%zz%4", "asset not found: a%zz%4"},
                    MissCase{kO + "/%FF%C3.js", "asset not found: \xEF\xBF\xBD\xEF\xBF\xBD.js"},
                    MissCase{kO + "/caf%C3%A9", "asset not found: caf\xC3\xA9"},
                    MissCase{"https://example.com/sw.js", "asset not found: index.html"}));

// With no page stored at all, files that exist are still served with status 200.
TEST(ServeAssetWithoutPage, StillServesFilesThatExist) {
  AssetFixture fixture;
  fixture.add("/sw.js", "sw");
  const AssetResponse response = serve_asset(fixture.store(), kO + "/sw.js");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(body_text(response), "sw");
}

}  // namespace
}  // namespace velmio
