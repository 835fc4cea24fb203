/*
 * Creates a throwaway P-256 certificate authority and two server certificates it signs, by running
 * the openssl command. The constructor makes the self-signed authority first, because issue()
 * needs its certificate and key. It then issues one certificate for each host name and records the
 * paths of the files written. Every certificate is valid for two days.
 */
#include "plugins/updater/testing/test_certificates.h"

#include <string>

#include "plugins/updater/testing/test_tools.h"

namespace velmio::testing_support {
namespace {

// Writes an extension file marking a non-CA server certificate with the given alternative names.
// It then makes a fresh key and signing request with the name as common name, and has the
// authority sign them into <name>.pem.
void issue(const std::filesystem::path& directory, const std::string& name,
           const std::string& alt_names, const std::filesystem::path& authority,
           const std::filesystem::path& authority_key) {
  const auto key = directory / (name + ".key");
  const auto request = directory / (name + ".csr");
  const auto extensions = directory / (name + ".ext");
  write_file(extensions,
             "basicConstraints=critical,CA:FALSE\n"
             "keyUsage=critical,digitalSignature\n"
             "extendedKeyUsage=serverAuth\n"
             "subjectAltName=" +
                 alt_names + "\n");
  run_tool({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-keyout", key.string(), "-out", request.string(), "-subj", "/CN=" + name});
  // -CAcreateserial makes a serial file next to the authority when none exists, so both issue()
  // calls can sign from the same authority.
  run_tool({"openssl", "x509", "-req", "-in", request.string(), "-CA", authority.string(), "-CAkey",
            authority_key.string(), "-CAcreateserial", "-days", "2", "-extfile",
            extensions.string(), "-out", (directory / (name + ".pem")).string()});
}

}  // namespace

TestCertificates::TestCertificates(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  authority = directory / "authority.pem";
  const auto authority_key = directory / "authority.key";
  run_tool({"openssl",
            "req",
            "-x509",
            "-newkey",
            "ec",
            "-pkeyopt",
            "ec_paramgen_curve:P-256",
            "-nodes",
            "-keyout",
            authority_key.string(),
            "-out",
            authority.string(),
            "-days",
            "2",
            "-subj",
            "/CN=Velmio test authority",
            "-addext",
            "basicConstraints=critical,CA:TRUE",
            "-addext",
            "keyUsage=critical,keyCertSign,cRLSign"});
  // The localhost certificate names both the host name and the loopback address. The other names
  // only updates.other.example, so a client connecting to localhost finds no matching name in it.
  issue(directory, "localhost", "DNS:localhost,IP:127.0.0.1", authority, authority_key);
  issue(directory, "updates.other.example", "DNS:updates.other.example", authority, authority_key);
  localhost_certificate = directory / "localhost.pem";
  localhost_key = directory / "localhost.key";
  other_host_certificate = directory / "updates.other.example.pem";
  other_host_key = directory / "updates.other.example.key";
}

}  // namespace velmio::testing_support
