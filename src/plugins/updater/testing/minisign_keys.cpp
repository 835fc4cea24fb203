/*
 * Makes a key pair with the minisign command and signs files with it, all through run_tool,
 * keeping the key files in one directory. sign() reads key.sec from that directory, so it needs
 * the constructor to have finished. Each call writes last.minisig over the previous one and
 * returns its text.
 */
#include "plugins/updater/testing/minisign_keys.h"

#include <sodium.h>

#include "plugins/updater/testing/test_tools.h"

namespace velmio::testing_support {

MinisignKeys::MinisignKeys(std::filesystem::path directory) : directory_(std::move(directory)) {
  std::filesystem::create_directories(directory_);
  // -W makes a secret key without a password, so signing needs no input; -f overwrites keys
  // already in the directory.
  run_tool({"minisign", "-G", "-W", "-f", "-p", (directory_ / "key.pub").string(), "-s",
            (directory_ / "key.sec").string()});
  public_key_file_ = read_text_file(directory_ / "key.pub");
}

std::string MinisignKeys::public_key_base64() const { return base64_encode(public_key_file_); }

std::string MinisignKeys::sign(const std::filesystem::path& file, std::string_view trusted_comment,
                               Format format) const {
  const std::filesystem::path signature = directory_ / "last.minisig";
  std::vector<std::string> argv = {"minisign", "-S",
                                   "-s",       (directory_ / "key.sec").string(),
                                   "-m",       file.string(),
                                   "-x",       signature.string(),
                                   "-t",       std::string(trusted_comment)};
  // -l asks minisign for a legacy signature instead of the default prehashed one.
  if (format == Format::Legacy) argv.push_back("-l");
  run_tool(argv);
  return read_text_file(signature);
}

std::string base64_encode(std::string_view bytes) {
  // libsodium's length counts a terminating NUL, removed below: for 3 bytes it is 5, leaving 4
  // characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace velmio::testing_support
