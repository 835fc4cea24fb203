// Addresses: parsing, resolving a reference, a window's page address and whether a page is the
// application's own content.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "context/access_policy.h"
#include "context/url.h"
#include "context/window_definition.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string text = input.ConsumeRandomLengthString(512);
  const std::string reference = input.ConsumeRemainingBytesAsString();

  if (const auto url = velmio::Url::parse(text)) {
    // What the parser writes out, it reads back as the same address.
    const auto again = velmio::Url::parse(url->href());
    if (!again || *again != *url) std::abort();
    if (const auto resolved = url->resolve(reference)) (void)resolved->href();
  }
  (void)velmio::read_window_url(text);

  velmio::LocalContentRule rule;
  rule.scheme = "velmio";
  rule.host = "localhost";
  rule.base_address = "http://localhost:8787/app/";
  rule.custom_protocols = {"asset"};
  const velmio::CallerOrigin origin = velmio::classify_caller(text, rule);
  // A text that holds a NUL byte is never the application's own page.
  if (text.find('\0') != std::string::npos && origin.kind == velmio::CallerOrigin::Kind::Local) {
    std::abort();
  }
  return 0;
}
