#include "context/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmio {
namespace {

struct UrlCase {
  std::string text;
  std::optional<std::string> href;  // nothing: refused
};

class UrlReading : public testing::TestWithParam<UrlCase> {};

// Whatever is accepted is written in a form that reads back as the same address.
TEST_P(UrlReading, WritesAFormThatReadsBackTheSame) {
  const auto& [text, href] = GetParam();
  const auto url = Url::parse(text);
  if (!href) {
    EXPECT_FALSE(url) << url->href();
    return;
  }
  ASSERT_TRUE(url) << url.error().message;
  EXPECT_EQ(url->href(), *href);
  const auto again = Url::parse(url->href());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *url);
}

INSTANTIATE_TEST_SUITE_P(
    Url, UrlReading,
    testing::Values(
        // A file address without slashes names a path, never a host.
        UrlCase{"file:localhost", "file:///localhost"}, UrlCase{"file:iA", "file:///iA"},
        UrlCase{"FILE:abc", "file:///abc"}, UrlCase{"file:x/y", "file:///x/y"},
        UrlCase{"file:localhost/a", "file:///localhost/a"}, UrlCase{"file:a#c", "file:///a#c"},
        UrlCase{"file:", "file:///"}, UrlCase{"file:/etc/x", "file:///etc/x"},
        UrlCase{"file:///etc/x", "file:///etc/x"}, UrlCase{"file://localhost/etc", "file:///etc"},
        UrlCase{"file:////x", "file:////x"}, UrlCase{"file://host/x", std::nullopt},
        UrlCase{"file:\\x", std::nullopt},
        UrlCase{"https://Example.COM:8443/a/../b?q#f", "https://example.com:8443/b?q#f"},
        UrlCase{"VELMIO://LocalHost/index.html", "velmio://localhost/index.html"},
        // Schemes without a browser's special rules take a host only after exactly "//".
        UrlCase{"velmio:/localhost/", std::nullopt}, UrlCase{"velmio:///localhost/", std::nullopt},
        UrlCase{"velmio:localhost", std::nullopt}, UrlCase{"about:blank", std::nullopt},
        UrlCase{"https:/example.com", "https://example.com/"},
        UrlCase{"HTTPS:///example.com/a", "https://example.com/a"}, UrlCase{"http:x", std::nullopt},
        UrlCase{"no scheme", std::nullopt},
        UrlCase{std::string("https://a\0b/", 12), std::nullopt}),
    [](const testing::TestParamInfo<UrlCase>& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace velmio
