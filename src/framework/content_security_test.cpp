/*
 * Tests policy_with_hashes against a table of policies, and context_asset_handler over an app
 * context whose asset source counts its hash queries. The parameterised rows check where each hash
 * lands, the fallback to default-src, the unrestricted case, case-insensitive names and skipped
 * repeats. The handler tests build a small fixture store holding two pages, a script and their
 * hashes. They then check that the header appears only on pages, only once a policy is configured,
 * and with each page's own hashes.
 */
#include "framework/content_security.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assets/asset_fixture.h"
#include "assets/serve_asset.h"
#include "context/app_context.h"

namespace skiff {
namespace {

using velmio::CspHash;
using velmio::CspHashKind;

struct PolicyCase {
  std::string name;
  std::string policy;
  std::vector<CspHash> hashes;
  std::string expected;
};

// Prints only the row's name, so gtest failure messages name the case instead of dumping its
// fields.
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class PolicyWithHashes : public testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyWithHashes, AddsEachHashWhereItsKindIsGoverned) {
  EXPECT_EQ(policy_with_hashes(GetParam().policy, GetParam().hashes), GetParam().expected);
}

// The hash texts are opaque tokens here; only their kind and exact spelling matter to the code
// under test.
const CspHash kScript{CspHashKind::Script, "'sha256-c2NyaXB0'"};
const CspHash kPageScript{CspHashKind::Script, "'sha256-cGFnZQ=='"};
const CspHash kStyle{CspHashKind::Style, "'sha256-c3R5bGU='"};

// The last row shows the normal form: leading spaces, the empty piece between ";;" and the
// trailing ";" are dropped, "Script-Src" keeps its spelling, and the script hash already listed is
// not added again.
INSTANTIATE_TEST_SUITE_P(
    Policies, PolicyWithHashes,
    testing::Values(
        PolicyCase{"no_hashes", "default-src 'self'", {}, "default-src 'self'"},
        PolicyCase{"into_script_src",
                   "default-src 'self'; script-src 'self'",
                   {kScript, kPageScript},
                   "default-src 'self'; script-src 'self' 'sha256-c2NyaXB0' 'sha256-cGFnZQ=='"},
        PolicyCase{"each_kind_its_own",
                   "script-src 'self'; style-src 'self'",
                   {kStyle, kScript},
                   "script-src 'self' 'sha256-c2NyaXB0'; style-src 'self' 'sha256-c3R5bGU='"},
        // script-src would otherwise inherit default-src: the new directive keeps its sources.
        PolicyCase{"from_default_src",
                   "default-src 'self' https:; img-src *",
                   {kScript},
                   "default-src 'self' https:; img-src *; script-src 'self' https: "
                   "'sha256-c2NyaXB0'"},
        // Scripts are unrestricted: a list of hashes alone would block them.
        PolicyCase{"kind_unrestricted", "img-src 'self'", {kScript}, "img-src 'self'"},
        PolicyCase{"names_without_case_and_no_repeats",
                   " Script-Src 'self' 'sha256-c2NyaXB0' ;; object-src 'none'; ",
                   {kScript, kPageScript},
                   "Script-Src 'self' 'sha256-c2NyaXB0' 'sha256-cGFnZQ=='; object-src 'none'"}),
    [](const testing::TestParamInfo<PolicyCase>& info) { return info.param.name; });

// An asset source over a small store that counts how often it is asked for hashes.
class CountingSource final : public velmio::AssetSource {
 public:
  // Forwards every call to an embedded source over the fixture store; csp_hashes also bumps the
  // counter.
  explicit CountingSource(velmio::AssetStore store) : inner_(store) {}
  void setup() override {}
  std::optional<std::vector<std::uint8_t>> read_asset(std::string_view key) const override {
    return inner_.read_asset(key);
  }
  void for_each_asset(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&
                          visit) const override {
    inner_.for_each_asset(visit);
  }
  std::vector<CspHash> csp_hashes(std::string_view page_key) const override {
    ++hash_queries;
    return inner_.csp_hashes(page_key);
  }
  // mutable so that the const csp_hashes override can count its calls.
  mutable int hash_queries = 0;

 private:
  velmio::EmbeddedAssetSource inner_;
};

class ContextAssetHandler : public testing::Test {
 protected:
  // A default context whose asset source is replaced by the counting source; source_ stays valid
  // for as long as context_ owns that source.
  ContextAssetHandler() : context_(velmio::context_thread_body(velmio::AssetStore{}).value()) {
    // One script hash for all pages plus one page hash per page; the expected headers list the
    // shared script hash before the page's own.
    fixture_.add("/index.html", "<!doctype html><p>page</p>")
        .add("/other.html", "<!doctype html><p>other</p>")
        .add("/app.js", "console.log(1)")
        .add_script_hash("'sha256-c2NyaXB0'")
        .add_page_hash("/index.html", "'sha256-aW5kZXg='")
        .add_page_hash("/other.html", "'sha256-b3RoZXI='");
    auto source = std::make_unique<CountingSource>(fixture_.store());
    source_ = source.get();
    context_.assets = std::move(source);
  }

  velmio::AssetFixture fixture_;
  velmio::AppContext context_;
  CountingSource* source_ = nullptr;
};

// The program's own configuration sets no policy: pages go out as the store holds them.
TEST_F(ContextAssetHandler, WithoutAPolicyPagesCarryNoHeaderAndNoHashIsAskedFor) {
  ASSERT_FALSE(context_.config.security.content_security_policy.has_value());
  const AssetHandler handler = context_asset_handler(context_);
  // Each address, including one with no asset, is expected to answer status 200 with exactly two
  // headers and no policy header.
  for (const char* address : {"velmio://localhost/", "velmio://localhost/other.html",
                              "velmio://localhost/app.js", "velmio://localhost/missing"}) {
    const velmio::AssetResponse response = handler(address);
    EXPECT_EQ(response.status, 200) << address;
    EXPECT_EQ(response.header("Content-Security-Policy"), "") << address;
    EXPECT_EQ(response.headers.size(), 2u) << address;
  }
  // With no policy, no address may trigger a hash query.
  EXPECT_EQ(source_->hash_queries, 0);
}

TEST_F(ContextAssetHandler, WithAPolicyEachPageCarriesItWithItsOwnHashes) {
  // The handler is made before the policy is set, so the expectations below hold only if the
  // policy is read on each request.
  const AssetHandler handler = context_asset_handler(context_);
  // Read whenever a page is served, not once when the handler is made.
  context_.config.security.content_security_policy = "default-src 'self'; script-src 'self'";

  EXPECT_EQ(handler("velmio://localhost/").header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-c2NyaXB0' 'sha256-aW5kZXg='");
  EXPECT_EQ(handler("velmio://localhost/other").header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-c2NyaXB0' 'sha256-b3RoZXI='");
  // A script is no page.
  const velmio::AssetResponse script = handler("velmio://localhost/app.js");
  EXPECT_EQ(script.header("Content-Security-Policy"), "");
  // Two queries, one for each page served; the request for app.js asked for none.
  EXPECT_EQ(source_->hash_queries, 2);
}

}  // namespace
}  // namespace skiff
