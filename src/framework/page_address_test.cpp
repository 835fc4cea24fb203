/*
 * Checks page_address against a table of window URLs and the address each must produce, with and
 * without a development server.
 */
#include "framework/page_address.h"

#include <gtest/gtest.h>

namespace skiff {
namespace {

velmio::Url url(std::string_view text) { return velmio::Url::parse(text).value(); }

struct AddressCase {
  velmio::WindowUrl page;
  std::optional<std::string> dev_server;
  std::string expected;
};

TEST(PageAddress, AppPathsLieOnTheAssetOriginOrUnderTheDevelopmentServer) {
  // The cases cover a leading slash, an empty path, a dev server with a base path whose trailing
  // slash keeps that path, and external and custom URLs that pass through unchanged even with a
  // dev server.
  const std::vector<AddressCase> cases = {
      {velmio::AppPathUrl{"index.html"}, std::nullopt, "velmio://localhost/index.html"},
      {velmio::AppPathUrl{"/index.html"}, std::nullopt, "velmio://localhost/index.html"},
      {velmio::AppPathUrl{""}, std::nullopt, "velmio://localhost/"},
      {velmio::AppPathUrl{"index.html"}, "http://localhost:8787/",
       "http://localhost:8787/index.html"},
      {velmio::AppPathUrl{"app/index.html"}, "http://localhost:8787/base/",
       "http://localhost:8787/base/app/index.html"},
      // Other addresses are loaded as they are, in development too.
      {velmio::ExternalUrl{url("https://example.com/page")}, "http://localhost:8787/",
       "https://example.com/page"},
      {velmio::CustomProtocolUrl{url("other://host/page")}, std::nullopt, "other://host/page"},
  };
  for (const auto& c : cases) {
    std::optional<velmio::Url> dev;
    // A case without a dev server leaves dev empty, which selects the asset origin.
    if (c.dev_server) dev = url(*c.dev_server);
    auto address = page_address(c.page, dev);
    // The test stops at the first failing case and prints its expected address with the error
    // message.
    ASSERT_TRUE(address.has_value()) << c.expected << ": " << address.error().message;
    EXPECT_EQ(*address, c.expected);
  }
}

}  // namespace
}  // namespace skiff
