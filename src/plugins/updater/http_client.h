#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmio {

struct HttpClientOptions {
  std::string user_agent;
  // The updater's dangerous switches; off in every shipped configuration.
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  // Tests only: a PEM file of certificate authorities trusted instead of the system's.
  std::optional<std::filesystem::path> certificate_authorities;
};

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};

struct HttpFailure {
  enum class Stage {
    Send,  // no answer: connection, TLS, redirects, or the server closing early
    Body,  // the answer's head arrived but reading its body failed
  };
  Stage stage;
  std::string message;
};

// GET requests over libcurl: HTTP and HTTPS only, redirects followed (from an HTTPS address to
// HTTPS only), certificates and host names verified, no time limit of its own. Proxies come from
// the system's environment, as curl reads them.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);

  // Sends a GET with `accept` and the user agent. `on_head` sees the final answer's status and
  // announced length and says whether its body is wanted; `on_chunk` then receives the body
  // piece by piece. Returns the head.
  Result<HttpHead, HttpFailure> get(
      const std::string& url, std::string_view accept,
      const std::function<bool(const HttpHead&)>& on_head,
      const std::function<void(std::span<const std::uint8_t>)>& on_chunk) const;

 private:
  HttpClientOptions options_;
};

inline bool is_success_status(long status) { return status >= 200 && status <= 299; }

// The standard reason phrase of an HTTP status ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace velmio
