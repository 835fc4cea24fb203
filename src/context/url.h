#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmio {

// An absolute URL, parsed and normalised by libcurl's URL API. Scheme and host are kept in
// lower case so that comparisons need no further folding.
class Url {
 public:
  // Accepts any scheme followed by "//" ("file:" also without); a text without a scheme is an
  // error. The written form, href(), parses back to the same address.
  static Result<Url> parse(std::string_view text);

  // `reference` resolved against this URL as a browser would ("index.html", "/a", "../b", or
  // another absolute URL).
  Result<Url> resolve(std::string_view reference) const;

  const std::string& href() const { return href_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  const std::optional<std::string>& port() const { return port_; }
  const std::string& path() const { return path_; }

  friend bool operator==(const Url&, const Url&) = default;

 private:
  static Result<Url> read(std::string_view text);

  std::string href_;
  std::string scheme_;
  std::string host_;
  std::optional<std::string> port_;
  std::string path_;
};

}  // namespace velmio
