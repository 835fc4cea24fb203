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

void PrintTo(const UrlCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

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
        UrlCase{"no scheme", std::nullopt}, UrlCase{std::string("https://a\0b/", 12), std::nullopt},
        // A host whose percent escapes decode to a shortened or octal IPv4 address is a name at
        // the first reading and that address at the second: its written form names another host.
        UrlCase{"http://0x7f%2e1/", std::nullopt}, UrlCase{"http://%30127.0.0.1/", std::nullopt},
        UrlCase{"velmio://%31%32%37.1/", std::nullopt},
        UrlCase{"https://127%2e0.0.1/", "https://127.0.0.1/"},
        UrlCase{"http://0x7f.1/", "http://127.0.0.1/"},
        UrlCase{"http://ex%41mple/", "http://example/"},
        // Written forms that do not read back at all: a host's escaped DEL written as the byte,
        // and a file path that is a drive letter once its query or dot segments are gone.
        UrlCase{"http://a%7Fb/", std::nullopt}, UrlCase{"file:///c:?x", std::nullopt},
        UrlCase{"file:/e:?", std::nullopt}, UrlCase{"file:/../c:", std::nullopt},
        // An IPv6 address keeps its zone, and its letters are folded.
        UrlCase{"http://[FE80::1%25eth0]:81/a", "http://[fe80::1%25eth0]:81/a"},
        UrlCase{"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        UrlCase{"http://[::FFFF:1.2.3.4]/", "http://[::ffff:1.2.3.4]/"},
        // Other normalisations curl makes are already its written form.
        UrlCase{"http://h:0080/", "http://h:80/"}, UrlCase{"http://h:/", "http://h/"},
        UrlCase{"http://@h/", "http://@h/"}, UrlCase{"http://h/a\\b", "http://h/a\\b"},
        UrlCase{"http://h/a/%2e%2e/b", "http://h/a/%2e%2e/b"},
        UrlCase{"velmio://h/a/..//x", "velmio://h//x"}, UrlCase{"http://h\\x", std::nullopt}),
    [](const testing::TestParamInfo<UrlCase>& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace velmio
