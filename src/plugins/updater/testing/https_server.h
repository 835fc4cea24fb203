#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace velmio::testing_support {

struct HttpsResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  // Sends the head and this many bytes of the body, then closes: a body cut short.
  std::optional<std::size_t> cut_after;
};

struct RecordedRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names in lower case
};

// An HTTPS server on 127.0.0.1 and a free port, answering from a table of paths with OpenSSL on
// its own thread, one connection at a time. Paths without an answer get 404.
class HttpsServer {
 public:
  HttpsServer(const std::filesystem::path& certificate, const std::filesystem::path& key);
  // The same server speaking plain HTTP, where a test needs a cleartext peer.
  HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;
  ~HttpsServer();

  std::uint16_t port() const { return port_; }
  // "https://localhost:<port><path>" ("http://…" for the plain server)
  std::string url(const std::string& path) const;

  void answer(const std::string& path, HttpsResponse response);
  // Answers `path` with "302 Found" to `location`.
  void redirect(const std::string& path, std::string location);
  std::vector<RecordedRequest> requests() const;

 private:
  void listen_on_loopback();
  void serve();
  void handle(int connection);

  ssl_ctx_st* context_ = nullptr;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, HttpsResponse> answers_;
  std::map<std::string, std::string> redirects_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace velmio::testing_support
