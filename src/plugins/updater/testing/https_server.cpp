/*
 * Runs a small HTTP test server on a loopback port the system picks, using TLS when it is built
 * from a certificate and key. The constructor binds the listener and a wake pipe, then starts a
 * thread in serve(). That thread polls both and handles each accepted connection to the end before
 * it accepts the next one. handle() reads the request head, records it, and answers from the
 * answers_ and redirects_ tables that tests fill through answer() and redirect(); mutex_ guards
 * those tables and the recorded requests, which the test thread also reads. The destructor writes
 * to the wake pipe so serve() returns before the thread is joined and the descriptors are closed.
 */
#include "plugins/updater/testing/https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "base/ascii.h"

namespace velmio::testing_support {
namespace {

// Reason phrase for the status line; a status without a case of its own, such as 403, gets the
// generic text "Status".
std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// One accepted connection, over TLS or in the clear.
class Connection {
 public:
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // Reads from SSL_read when TLS is on and from the socket otherwise, returning the count read or
  // a value of 0 or less at end of stream or on error.
  int read(char* buffer, int size) {
    return ssl_ ? SSL_read(ssl_, buffer, size) : static_cast<int>(::read(fd_, buffer, size));
  }
  // Loops because one write may send only part of the data. It returns false at the first write
  // that sends nothing or fails, for example after the client has closed; that raises no signal,
  // since SIGPIPE is ignored.
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      const int n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                         : static_cast<int>(::write(fd_, data.data(), data.size()));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  // Null for the plain server; handle() creates and frees it for each connection.
  SSL* ssl_;
};

}  // namespace

// Loads the certificate chain and PEM key before listening, so a bad file throws before any thread
// starts; the context is freed on that path because no destructor runs when a constructor throws.
HttpsServer::HttpsServer(const std::filesystem::path& certificate,
                         const std::filesystem::path& key) {
  context_ = SSL_CTX_new(TLS_server_method());
  if (!context_ || SSL_CTX_use_certificate_chain_file(context_, certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (context_) SSL_CTX_free(context_);
    throw std::runtime_error("cannot load the server certificate");
  }
  listen_on_loopback();
}

// Plain HTTP: context_ stays null, which handle() and url() take to mean no TLS.
HttpsServer::HttpsServer() { listen_on_loopback(); }

void HttpsServer::listen_on_loopback() {
  // A client that stops reading (as the updater does on an error status) must not end the test.
  signal(SIGPIPE, SIG_IGN);
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the system picks a free port
  socklen_t length = sizeof(address);
  // Any failure throws; the backlog of 16 only bounds connections left waiting while the single
  // server thread handles one.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // getsockname wrote the port the system chose back into address, in network byte order.
  port_ = ntohs(address.sin_port);
  // The thread starts last, once listener_, wake_ and port_ are set, because serve() reads them
  // without the mutex.
  thread_ = std::thread([this] { serve(); });
}

// One byte on the pipe wakes poll() in serve(), which then returns. If the byte cannot be written
// the thread could never be joined, so the process ends instead. Descriptors are closed only after
// the join so that the thread never polls a closed one.
HttpsServer::~HttpsServer() {
  if (write(wake_[1], "x", 1) != 1) std::terminate();
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
  close(listener_);
  if (context_) SSL_CTX_free(context_);
}

std::string HttpsServer::url(const std::string& path) const {
  return (context_ ? "https://localhost:" : "http://localhost:") + std::to_string(port_) + path;
}

// A later call for the same path replaces the earlier answer; the path must equal the request
// target exactly, query included.
void HttpsServer::answer(const std::string& path, HttpsResponse response) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(response);
}

// A redirect wins over an answer for the same path, because handle() checks redirects second.
void HttpsServer::redirect(const std::string& path, std::string location) {
  std::lock_guard lock(mutex_);
  redirects_[path] = std::move(location);
}

// Returns a copy taken under the lock, so the caller can read it while the server thread keeps
// appending.
std::vector<RecordedRequest> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// A failed or interrupted poll is retried and a failed accept is skipped, so only the wake pipe
// ends the loop. Each connection is handled and closed before the next poll, so requests are
// served strictly one at a time.
void HttpsServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // The wake check comes before accept, so shutdown wins even when a connection is also waiting.
    if (fds[1].revents != 0) return;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    handle(connection);
    close(connection);
  }
}

// One exchange per connection: the TLS handshake if any, the request head, one response; the
// caller then closes the socket.
void HttpsServer::handle(int connection) {
  SSL* ssl = nullptr;
  if (context_) {
    ssl = SSL_new(context_);
    SSL_set_fd(ssl, connection);
    // A client that refuses the certificate ends here.
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      return;
    }
  }
  Connection peer(connection, ssl);
  std::string request;
  char buffer[4096];
  // Reads until the blank line that ends the head, and any request body is left unread. A closed
  // or failed read stops early, and whatever text arrived is parsed as it is.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const int n = peer.read(buffer, sizeof(buffer));
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }

  RecordedRequest recorded;
  // The request line is split at its first and last spaces: "GET /m.json?x=1 HTTP/1.1" gives
  // method "GET" and target "/m.json?x=1".
  const std::size_t line_end = request.find("\r\n");
  const std::string line = request.substr(0, line_end);
  const std::size_t space = line.find(' ');
  recorded.method = line.substr(0, space);
  recorded.target = line.substr(space + 1, line.rfind(' ') - space - 1);
  // Each header runs to the next CRLF, and an empty line ends the head. Names are lowered and
  // leading spaces of the value dropped, so "Accept-Encoding:  gzip" is stored as
  // "accept-encoding" with value "gzip"; a repeated name keeps its last value.
  for (std::size_t at = line_end + 2; at < request.size();) {
    const std::size_t end = request.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    const std::string header = request.substr(at, end - at);
    const std::size_t colon = header.find(':');
    if (colon != std::string::npos) {
      const std::size_t value = header.find_first_not_of(' ', colon + 1);
      recorded.headers[ascii_lowered(header.substr(0, colon))] =
          value == std::string::npos ? "" : header.substr(value);
    }
    at = end + 2;
  }

  // The reply for any path with neither an answer nor a redirect.
  HttpsResponse response{404, "not here", "text/plain", std::nullopt};
  std::optional<std::string> location;
  {
    std::lock_guard lock(mutex_);
    // Every request is recorded before it is answered, including those for unknown paths.
    requests_.push_back(recorded);
    if (const auto found = answers_.find(recorded.target); found != answers_.end()) {
      response = found->second;
    }
    if (const auto found = redirects_.find(recorded.target); found != redirects_.end()) {
      // A redirect replaces any answer and has an empty body; its Location header is added below.
      response = HttpsResponse{302, "", "text/plain", std::nullopt};
      location = found->second;
    }
  }
  // Connection: close matches the caller closing the socket after this one exchange.
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) +
                     "\r\nConnection: close\r\n";
  if (location) head += "Location: " + *location + "\r\n";
  // A 204 carries no Content-Type, no Content-Length and no body.
  if (response.status != 204) {
    head += "Content-Type: " + response.content_type +
            "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  head += "\r\n";
  std::string_view body = response.status == 204 ? std::string_view() : response.body;
  // Content-Length above still gives the full size, so the connection ends short of it: with
  // cut_after 3 and a 10-byte body, the head announces 10 and 3 bytes follow.
  if (response.cut_after) body = body.substr(0, *response.cut_after);
  // The TLS close notification goes out only after a complete response; a cut body skips it, so
  // its close looks abrupt rather than orderly.
  if (peer.write_all(head) && peer.write_all(body) && !response.cut_after && ssl) {
    SSL_shutdown(ssl);
  }
  if (ssl) SSL_free(ssl);
}

}  // namespace velmio::testing_support
