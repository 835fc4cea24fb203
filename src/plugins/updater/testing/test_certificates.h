#pragma once

#include <filesystem>

namespace velmio::testing_support {

// A certificate authority made for one test run with the openssl tool, and server certificates
// it signed: one for localhost and 127.0.0.1, one for another host name only.
struct TestCertificates {
  explicit TestCertificates(const std::filesystem::path& directory);

  std::filesystem::path authority;  // PEM certificate of the authority
  std::filesystem::path localhost_certificate;
  std::filesystem::path localhost_key;
  std::filesystem::path other_host_certificate;  // for "updates.other.example"
  std::filesystem::path other_host_key;
};

}  // namespace velmio::testing_support
