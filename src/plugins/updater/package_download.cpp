/*
 * Streams a package from an HTTP GET into memory and reports progress for each chunk. Transport
 * errors and statuses outside 2xx become errors, and on_done runs only after a successful
 * response.
 */
#include "plugins/updater/package_download.h"

namespace velmio {

Result<std::vector<std::uint8_t>> download_package(
    const HttpClient& client, const Url& url,
    const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
    const std::function<void()>& on_done) {
  std::vector<std::uint8_t> package;
  std::optional<std::uint64_t> total;
  auto head = client.get(
      url.href(), "application/octet-stream",
      [&](const HttpHead& h) {
        // Recorded in the head callback, so each later chunk reports the announced total. It stays
        // empty when the response announces none.
        total = h.content_length;
        return is_success_status(h.status);
      },
      [&](std::span<const std::uint8_t> chunk) {
        package.insert(package.end(), chunk.begin(), chunk.end());
        on_chunk(chunk.size(), total);
      });
  if (!head) return Error{head.error().message};
  // A non-2xx status becomes the backtick-quoted error built from the numeric code and its reason
  // phrase.
  if (!is_success_status(head->status)) {
    return Error{"`Download request failed with status: " + std::to_string(head->status) + " " +
                 std::string(reason_phrase(head->status)) + "`"};
  }
  on_done();
  return package;
}

}  // namespace velmio
