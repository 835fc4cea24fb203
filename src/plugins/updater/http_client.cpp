/*
 * Performs one GET with libcurl and streams the answer to the caller. get configures an easy
 * handle, and the write callback on_body shares a Transfer with it. The first body piece, or the
 * end of a transfer with no body, reads the status and length into the head and asks on_head
 * whether to go on. The body pieces then go to on_chunk. A body that on_head declines stops the
 * transfer but still counts as success, and failures are sorted by whether a head had already
 * arrived.
 */
#include "plugins/updater/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "base/ascii.h"

namespace velmio {
namespace {

// These deleters let unique_ptr free the handle and the header list on every return path of get.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The static initializes libcurl once, on the first call; if that fails, every later call throws
// as well.
void ensure_curl() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) throw std::runtime_error("libcurl could not be initialised");
}

// Per-request state that on_body reaches through CURLOPT_WRITEDATA. The callback pointers refer to
// get's parameters and are valid only during that call.
struct Transfer {
  CURL* handle = nullptr;
  const std::function<bool(const HttpHead&)>* on_head = nullptr;
  const std::function<void(std::span<const std::uint8_t>)>* on_chunk = nullptr;
  std::optional<HttpHead> head;
  bool body_wanted = true;

  void deliver_head() {
    // Runs once: later body pieces, and the call after the transfer, find the head already set.
    if (head) return;
    HttpHead h;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &h.status);
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // curl reports -1 when the length is unknown, which leaves content_length empty.
    if (length >= 0) h.content_length = static_cast<std::uint64_t>(length);
    head = h;
    body_wanted = (*on_head)(*head);
  }
};

// reason_phrase searches this in order; codes not listed fall through to its default text.
constexpr std::pair<long, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// A request made over HTTPS must not be downgraded to cleartext by a redirect; one made over HTTP
// may move up to HTTPS.
bool over_https(std::string_view url) { return ascii_lowered(url.substr(0, 6)) == "https:"; }

// Restricts both the first request and any redirect, so with https_only a redirect to plain HTTP
// is refused. The preprocessor picks the text options when the headers have them and the bit masks
// otherwise.
void allow_protocols(CURL* h, bool https_only) {
#if LIBCURL_VERSION_NUM >= 0x075500  // the text forms came with 7.85.0
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS,
                   https_only ? CURLPROTO_HTTPS : CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.deliver_head();
  // Returning a count other than length makes curl stop with CURLE_WRITE_ERROR, which get turns
  // back into success.
  if (!transfer.body_wanted) return 0;  // ends the transfer; the head is all we need
  const std::size_t length = size * count;
  (*transfer.on_chunk)(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length));
  return length;
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

Result<HttpHead, HttpFailure> HttpClient::get(
    const std::string& url, std::string_view accept,
    const std::function<bool(const HttpHead&)>& on_head,
    const std::function<void(std::span<const std::uint8_t>)>& on_chunk) const {
  ensure_curl();
  // A fresh handle for each request, so no settings carry over between calls.
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) {
    return HttpFailure{HttpFailure::Stage::Send, "the HTTP client cannot start"};
  }
  // The header list must outlive curl_easy_perform; it is freed when get returns.
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, ("Accept: " + std::string(accept)).c_str()));

  Transfer transfer{handle.get(), &on_head, &on_chunk, std::nullopt, true};
  // Zeroed so that an empty buffer after a failure means curl left no detail.
  char detail[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Stops libcurl from using signals, as a multithreaded program needs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  allow_protocols(h, over_https(url));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  // Allows up to ten redirects, and on_head sees the answer at the end of them.
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options_.accept_invalid_certs ? 0L : 1L);
  // A value of 2 makes curl check that the certificate names the host; 0 skips that check.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options_.accept_invalid_hostnames ? 0L : 2L);
  // The path's text is kept in a local that lives until the transfer ends.
  const std::string authorities =
      options_.certificate_authorities ? options_.certificate_authorities->string() : "";
  if (options_.certificate_authorities) {
    curl_easy_setopt(h, CURLOPT_CAINFO, authorities.c_str());
    // Clearing CAPATH leaves the given file as the only source of trusted authorities.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  // This is the write error that on_body causes by declining the body, so the head already read is
  // the result.
  if (code == CURLE_WRITE_ERROR && transfer.head && !transfer.body_wanted) return *transfer.head;
  if (code != CURLE_OK) {
    // Uses curl's detail text when it wrote one, and otherwise the generic text of the code.
    const std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
    // A head means the answer had started, so the failure happened while reading its body.
    if (transfer.head) {
      return HttpFailure{HttpFailure::Stage::Body, "error reading a body from connection: " + text};
    }
    return HttpFailure{HttpFailure::Stage::Send,
                       "error sending request for url (" + url + "): " + text};
  }
  // With an empty body on_body never ran, so the head is read here and on_head's answer goes
  // unused. Otherwise this returns at once.
  transfer.deliver_head();  // an answer without a body
  return *transfer.head;
}

std::string_view reason_phrase(long status) {
  for (const auto& [code, phrase] : kReasonPhrases) {
    if (code == status) return phrase;
  }
  return "<unknown status code>";
}

}  // namespace velmio
