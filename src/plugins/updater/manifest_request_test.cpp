/*
 * Exercises manifest fetching and package download over real HTTPS against a local server whose
 * certificate comes from an authority made once per suite. Suite setup creates the temporary
 * directory and certificates, and each test builds its own server from them. The client helper
 * trusts that authority unless told not to. Tests register answers or redirects by path, call
 * fetch_manifest or download_package, and check the result or error text and the requests the
 * server recorded.
 */
#include "plugins/updater/manifest_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "plugins/updater/package_download.h"
#include "plugins/updater/testing/https_server.h"
#include "plugins/updater/testing/test_certificates.h"
#include "plugins/updater/testing/test_tools.h"

namespace velmio {
namespace {

using testing_support::HttpsResponse;
using testing_support::HttpsServer;
using testing_support::TestCertificates;

// A valid manifest for version 1.2.0; tests that fetch it successfully check that version.
const std::string kManifest =
    R"({"version": "1.2.0", "platforms": {"windows-x86_64": {"url": "https://h/p.exe", "signature": "s"}}})";

// A port nothing listens on: taken from the system, then let go.
std::uint16_t closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // Binding to port 0 lets the system pick a free loopback port; getsockname reads it back, and
  // closing the socket leaves nothing listening there, so a connection to it is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Real HTTPS against a local server whose certificate comes from an authority made for the run;
// the client trusts that authority through the test-only option.
class UpdaterHttps : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = std::make_unique<testing_support::TempDirectory>();
    certificates = std::make_unique<TestCertificates>(*dir / "pki");
  }
  static void TearDownTestSuite() {
    // Certificates are released before the directory that holds their files.
    certificates.reset();
    dir.reset();
  }

  HttpClient client(bool trust_test_authority = true) const {
    // This user-agent string is the one the request test expects in the recorded headers; only the
    // certificate authority changes with the flag.
    HttpClientOptions options{"velmio-updater/0.1.0", false, false, std::nullopt};
    if (trust_test_authority) options.certificate_authorities = certificates->authority;
    return HttpClient(options);
  }
  static Url url(const std::string& text) { return *Url::parse(text); }
  Result<std::optional<UpdateManifest>> fetch(const std::vector<std::string>& endpoints,
                                              const HttpClient& with) const {
    std::vector<Url> urls;
    for (const auto& e : endpoints) urls.push_back(url(e));
    // Every fetch reports version 0.1.0 and this build's target, so the rendered path the
    // placeholder test registers is windows/x86_64/0.1.0 with k=nsis.
    return fetch_manifest(with, urls, *parse_semver("0.1.0"), this_build_target());
  }
  Result<std::optional<UpdateManifest>> fetch(const std::vector<std::string>& endpoints) {
    return fetch(endpoints, client());
  }

  static std::unique_ptr<testing_support::TempDirectory> dir;
  static std::unique_ptr<TestCertificates> certificates;
  // Built per test after SetUpTestSuite has run, so `certificates` is already set when this
  // initialiser reads it.
  HttpsServer server{certificates->localhost_certificate, certificates->localhost_key};
};
// Out-of-class definitions of the static members, set and cleared by the suite hooks.
std::unique_ptr<testing_support::TempDirectory> UpdaterHttps::dir;
std::unique_ptr<TestCertificates> UpdaterHttps::certificates;

TEST_F(UpdaterHttps, A204MeansNoUpdateAndA404TheFixedText) {
  // A 204 with an empty body is a success holding no manifest.
  server.answer("/none.json", HttpsResponse{204, "", "application/json", std::nullopt});
  auto none = fetch({server.url("/none.json")});
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->has_value());

  // An unregistered path gets a non-success status, which records no error, so the fixed text is
  // what remains.
  auto missing = fetch({server.url("/missing.json")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Could not fetch a valid release JSON from the remote");
}

TEST_F(UpdaterHttps, TheManifestIsAskedForAsJsonByTheUpdater) {
  server.answer("/latest.json", HttpsResponse{200, kManifest, "application/json", std::nullopt});
  auto found = fetch({server.url("/latest.json")});
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version.to_string(), "1.2.0");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "velmio-updater/0.1.0");
}

TEST_F(UpdaterHttps, EndpointsAreTriedInOrderRememberingTheLastError) {
  server.answer("/good.json", HttpsResponse{200, kManifest, "application/json", std::nullopt});
  server.answer("/invalid.json",
                HttpsResponse{200, R"({"version": "1.2"})", "application/json", std::nullopt});
  const std::string refused = "https://localhost:" + std::to_string(closed_port()) + "/l.json";

  // A failing status on the first endpoint does not stop the search; the second endpoint supplies
  // a valid manifest.
  auto second = fetch({server.url("/missing.json"), server.url("/good.json")});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->has_value());

  // The connection error from the refused port is remembered, and the later 404 leaves it alone,
  // so that error is returned.
  auto after_refusal = fetch({refused, server.url("/missing.json")});
  ASSERT_FALSE(after_refusal);
  EXPECT_TRUE(after_refusal.error().message.starts_with("error sending request for url (" +
                                                        refused + "): "))
      << after_refusal.error().message;

  // A version of "1.2" fails validation, which is remembered rather than fatal.
  auto after_invalid = fetch({server.url("/invalid.json"), server.url("/missing.json")});
  ASSERT_FALSE(after_invalid);
  EXPECT_TRUE(after_invalid.error().message.starts_with("invalid value for `version`: "))
      << after_invalid.error().message;

  // A remembered validation error is discarded once a later endpoint succeeds.
  auto invalid_then_good = fetch({server.url("/invalid.json"), server.url("/good.json")});
  ASSERT_TRUE(invalid_then_good) << invalid_then_good.error().message;
}

TEST_F(UpdaterHttps, ABodyThatIsNoJsonOrCutShortEndsTheSearchAtOnce) {
  server.answer("/html", HttpsResponse{200, "<html></html>", "text/html", std::nullopt});
  server.answer("/cut", HttpsResponse{200, kManifest, "application/json", 10});
  server.answer("/good.json", HttpsResponse{200, kManifest, "application/json", std::nullopt});

  // HTML is not JSON, which ends the search with the decoding error instead of going on to
  // /good.json.
  auto html = fetch({server.url("/html"), server.url("/good.json")});
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().message.starts_with("error decoding response body: "))
      << html.error().message;

  // The connection ends partway through the body, a failure at the body stage, so the search stops
  // here too.
  auto cut = fetch({server.url("/cut"), server.url("/good.json")});
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message.starts_with("error reading a body from connection: "))
      << cut.error().message;

  // Shows that neither failure let the search reach the later endpoint.
  for (const auto& request : server.requests()) EXPECT_NE(request.target, "/good.json");
}

TEST_F(UpdaterHttps, PlaceholdersAreFilledAndTheVersionPercentEncoded) {
  const Url endpoint =
      url(server.url("/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}"));
  // The '+' before the build metadata must arrive as %2B in the rendered path.
  auto rendered = render_endpoint(endpoint, *parse_semver("0.1.0+build.5"), this_build_target());
  ASSERT_TRUE(rendered) << rendered.error().message;
  EXPECT_EQ(rendered->href(), server.url("/windows/x86_64/0.1.0%2Bbuild.5?k=nsis"));
  // Pacman has no kind name here, so bundle_type falls back to "unknown".
  auto unnamed = render_endpoint(url("https://h/{{bundle_type}}"), *parse_semver("1.0.0"),
                                 {"windows", "x86_64", PackageKind::Pacman});
  EXPECT_EQ(unnamed->href(), "https://h/unknown");
  // '+' gives %2B, 0x01 gives %01, 0x7F gives %7F, and each of the two bytes above 0x7F gets its
  // own %XX.
  EXPECT_EQ(percent_encode_version("1.0.0+a\x01\x7f\xc3\xa9"), "1.0.0%2Ba%01%7F%C3%A9");

  // Only the filled-in path is registered, so the 204 below proves the request went to the
  // rendered URL.
  server.answer("/windows/x86_64/0.1.0?k=nsis",
                HttpsResponse{204, "", "application/json", std::nullopt});
  auto none = fetch({server.url("/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}")});
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->has_value());
}

TEST_F(UpdaterHttps, CertificatesAreVerifiedForTheHostName) {
  server.answer("/latest.json", HttpsResponse{200, kManifest, "application/json", std::nullopt});
  // Without the test authority nothing vouches for the server.
  auto untrusted = fetch({server.url("/latest.json")}, client(false));
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().message.starts_with("error sending request for url"))
      << untrusted.error().message;

  // This certificate comes from the same trusted authority but names another host, so it must
  // still be refused, and the error is expected to name localhost.
  HttpsServer other(certificates->other_host_certificate, certificates->other_host_key);
  other.answer("/latest.json", HttpsResponse{200, kManifest, "application/json", std::nullopt});
  auto wrong_host = fetch({other.url("/latest.json")});
  ASSERT_FALSE(wrong_host);
  EXPECT_NE(wrong_host.error().message.find("localhost"), std::string::npos)
      << wrong_host.error().message;
}

TEST_F(UpdaterHttps, TheDownloadHoldsTheWholePackageOrNamesTheStatus) {
  std::string package(300'000, '\0');
  // `i * 7` cycles through byte values, so a dropped, repeated or reordered chunk changes the
  // content the test compares.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7);
  server.answer("/p.exe", HttpsResponse{200, package, "application/octet-stream", std::nullopt});
  server.answer("/broken.exe", HttpsResponse{500, "oops", "text/plain", std::nullopt});
  server.answer("/odd.exe", HttpsResponse{599, "", "text/plain", std::nullopt});

  std::size_t received = 0;
  std::optional<std::uint64_t> total;
  bool done = false;
  // The progress callback adds up chunk lengths and keeps the last total reported; the finish
  // callback only sets a flag.
  auto bytes = download_package(
      client(), url(server.url("/p.exe")),
      [&](std::size_t length, std::optional<std::uint64_t> t) {
        received += length;
        total = t;
      },
      [&] { done = true; });
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
  EXPECT_EQ(received, package.size());
  EXPECT_EQ(total, package.size());
  EXPECT_TRUE(done);
  // Downloads ask for octet-stream, unlike manifest requests, which ask for JSON.
  EXPECT_EQ(server.requests().back().headers.at("accept"), "application/octet-stream");

  const auto status_error = [&](const std::string& path) {
    auto failed = download_package(
        client(), url(server.url(path)), [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    return failed ? "(downloaded)" : failed.error().message;
  };
  // The unregistered path answers 404; 599 has no standard reason phrase, so the message shows
  // "<unknown status code>".
  EXPECT_EQ(status_error("/missing.exe"), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(status_error("/broken.exe"),
            "`Download request failed with status: 500 Internal Server Error`");
  EXPECT_EQ(status_error("/odd.exe"),
            "`Download request failed with status: 599 <unknown status code>`");
}

// A redirect may keep or raise the transport's protection, never lower it: a request made over
// HTTPS does not follow a redirect to cleartext.
TEST_F(UpdaterHttps, RedirectsFromHttpsStayOnHttps) {
  // Built without a certificate, this server is the cleartext origin, and both origins get the
  // same routes so each redirect can start from either one.
  HttpsServer plain;
  for (HttpsServer* origin : {&server, &plain}) {
    origin->answer("/package", HttpsResponse{200, "the package", "text/plain", std::nullopt});
    origin->redirect("/to-https", server.url("/package"));
    origin->redirect("/to-http", plain.url("/package"));
  }
  struct Case {
    HttpsServer* from;
    std::string path;
    bool followed;
  };
  const std::vector<Case> cases = {
      {&server, "/to-https", true},
      {&server, "/to-http", false},
      {&plain, "/to-http", true},
      {&plain, "/to-https", true},
  };
  for (const auto& c : cases) {
    const std::string start = c.from->url(c.path);
    // Counting plain's requests before each case lets the refused case show that nothing reached
    // the cleartext server.
    const std::size_t plain_before = plain.requests().size();
    auto bytes = download_package(
        client(), url(start), [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    if (c.followed) {
      ASSERT_TRUE(bytes) << start << ": " << bytes.error().message;
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "the package") << start;
    } else {
      ASSERT_FALSE(bytes) << start;
      EXPECT_TRUE(bytes.error().message.starts_with("error sending request for url (" + start))
          << bytes.error().message;
      // Nothing at all went out in the clear.
      EXPECT_EQ(plain.requests().size(), plain_before) << start;
    }
  }
}

TEST(UpdaterHttp, OnlyHttpAndHttpsAreSpoken) {
  HttpClient client(HttpClientOptions{"velmio-updater/0.1.0", false, false, std::nullopt});
  // A file: URL must fail; only the failure is checked, not its message.
  auto file = download_package(
      client, *Url::parse("file:///etc/hostname"), [](std::size_t, std::optional<std::uint64_t>) {},
      [] {});
  EXPECT_FALSE(file);
}

}  // namespace
}  // namespace velmio
