/*
 * Tests the minisign path end to end through verify_package, with keys and signatures that
 * MinisignKeys produces once per suite using the minisign tool. The fixture's static members hold
 * a temporary directory, a main and a second key set, and a package file. Every test signs that
 * file and verifies it with the main public key against manifest version 1.2.0. The parameterised
 * SignedVersion suite reuses the same fixture to check how a version in the trusted comment is
 * compared with the manifest's. error_of turns each result into a string, so accepted and refused
 * cases are compared the same way.
 */
#include "plugins/updater/minisign.h"

#include <gtest/gtest.h>

#include <memory>

#include "plugins/updater/package_verification.h"
#include "plugins/updater/testing/minisign_keys.h"
#include "plugins/updater/testing/test_tools.h"

namespace velmio {
namespace {

using testing_support::base64_encode;
using testing_support::MinisignKeys;

// Key pairs and signatures come from the real minisign tool, once for the suite.
class MinisignCheck : public testing::Test {
 protected:
  // Runs once before any test in the suite; both key sets and the package live inside the same
  // temporary directory.
  static void SetUpTestSuite() {
    dir = std::make_unique<testing_support::TempDirectory>();
    keys = std::make_unique<MinisignKeys>(*dir / "keys");
    other_keys = std::make_unique<MinisignKeys>(*dir / "other-keys");
    testing_support::write_file(*dir / "package.exe", "MZ the installer of 1.2.0");
  }
  static void TearDownTestSuite() {
    // The key sets are released before the directory they were created in.
    keys.reset();
    other_keys.reset();
    dir.reset();
  }

  static std::vector<std::uint8_t> package() {
    return testing_support::read_binary_file(*dir / "package.exe");
  }
  static std::string sign(std::string_view comment,
                          MinisignKeys::Format format = MinisignKeys::Format::Prehashed,
                          const MinisignKeys* by = nullptr) {
    // A null `by` means the main key set, which is also the one verify checks against.
    return (by ? by : keys.get())->sign(*dir / "package.exe", comment, format);
  }
  static Result<void> verify(const std::string& signature_file,
                             const std::vector<std::uint8_t>& bytes,
                             bool require_signed_version = false) {
    // Both files go in as base64 of their text, the form verify_package takes, and the manifest
    // version is fixed at 1.2.0. require_signed_version defaults to false.
    return verify_package(keys->public_key_base64(), base64_encode(signature_file), bytes,
                          *parse_semver("1.2.0"), require_signed_version);
  }

  static std::unique_ptr<testing_support::TempDirectory> dir;
  static std::unique_ptr<MinisignKeys> keys;
  static std::unique_ptr<MinisignKeys> other_keys;
};
std::unique_ptr<testing_support::TempDirectory> MinisignCheck::dir;
std::unique_ptr<MinisignKeys> MinisignCheck::keys;
std::unique_ptr<MinisignKeys> MinisignCheck::other_keys;

std::string error_of(const Result<void>& result) {
  // Success is mapped to the text "(accepted)", so every expectation is a single string
  // comparison.
  return result ? "(accepted)" : result.error().message;
}

TEST_F(MinisignCheck, PrehashedAndLegacySignaturesHoldOnlyForTheExactBytes) {
  for (const auto format : {MinisignKeys::Format::Prehashed, MinisignKeys::Format::Legacy}) {
    const std::string signature = sign("timestamp:1\tfile:package.exe", format);
    auto parsed = parse_minisign_signature(signature);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->algorithm, format == MinisignKeys::Format::Legacy
                                     ? MinisignSignature::Algorithm::Legacy
                                     : MinisignSignature::Algorithm::Prehashed);
    EXPECT_EQ(error_of(verify(signature, package())), "(accepted)");

    auto changed = package();
    // Flipping the lowest bit of the last byte must fail, and so must appending one zero byte
    // below. Both are checked for the legacy format, signed over the bytes, and the prehashed one,
    // signed over their hash.
    changed.back() ^= 0x01;
    EXPECT_EQ(error_of(verify(signature, changed)), kMinisignVerificationFailed);
    auto longer = package();
    longer.push_back(0);
    EXPECT_EQ(error_of(verify(signature, longer)), kMinisignVerificationFailed);
  }
}

TEST_F(MinisignCheck, ASignatureByAnotherKeyIsNamedAsSuch) {
  const std::string signature =
      sign("file:package.exe", MinisignKeys::Format::Prehashed, other_keys.get());
  // verify always uses the main key, so the key id check reports the other key before any
  // signature is examined.
  EXPECT_EQ(error_of(verify(signature, package())), kMinisignOtherKey);
}

TEST_F(MinisignCheck, AnEditedTrustedCommentBreaksTheGlobalSignature) {
  std::string signature = sign("timestamp:1\tversion:1.2.1");
  const std::size_t at = signature.find("version:1.2.1");
  // The 13 characters "version:1.2.1" are replaced by a text of the same length. The global
  // signature fails before any version comparison, so the result is the generic failure and not a
  // version mismatch.
  signature.replace(at, 13, "version:1.2.0");
  EXPECT_EQ(error_of(verify(signature, package())), kMinisignVerificationFailed);
}

struct SignedVersionCase {
  std::string name;
  std::string trusted_comment;
  bool require_signed_version;
  std::string error;
};

class SignedVersion : public MinisignCheck,
                      public testing::WithParamInterface<SignedVersionCase> {};

TEST_P(SignedVersion, AVersionInTheTrustedCommentMustBeTheManifests) {
  // Each case signs the package with its own trusted comment and compares the whole outcome with
  // the case's expected error text.
  EXPECT_EQ(error_of(verify(sign(GetParam().trusted_comment), package(),
                            GetParam().require_signed_version)),
            GetParam().error);
}

const std::string kMismatch121 =
    "The update was signed for version 1.2.1 but the update endpoint announced version 1.2.0. The "
    "endpoint response may have been tampered with to force installing a different release.";

// The lambda names each instantiated test after the case's `name`.
INSTANTIATE_TEST_SUITE_P(
    Updater, SignedVersion,
    testing::Values(
        SignedVersionCase{"Equal", "timestamp:1\tfile:p\tversion:1.2.0", false, "(accepted)"},
        SignedVersionCase{"WithLeadingV", "timestamp:1\tversion:v1.2.0", false, "(accepted)"},
        SignedVersionCase{"Different", "timestamp:1\tversion:1.2.1", false, kMismatch121},
        SignedVersionCase{"FirstVersionFieldCounts", "version:1.2.1\tversion:1.2.0", false,
                          kMismatch121},
        SignedVersionCase{"NotAVersionComparedAsText", "version:1.2", false,
                          "The update was signed for version 1.2 but the update endpoint "
                          "announced version 1.2.0. The endpoint response may have been tampered "
                          "with to force installing a different release."},
        SignedVersionCase{"Absent", "timestamp:1\tfile:p", false, "(accepted)"},
        SignedVersionCase{"AbsentButRequired", "timestamp:1\tfile:p", true,
                          "The update signature names no version, but this updater accepts only "
                          "packages signed for a version. The endpoint announced version 1.2.0."}),
    [](const auto& info) { return info.param.name; });

TEST_F(MinisignCheck, KeysAndSignaturesThatDoNotDecodeAreRefusedBeforeVerifying) {
  const std::string good = base64_encode(sign("file:package.exe"));
  const auto check = [&](const std::string& key, const std::string& signature) {
    return error_of(verify_package(key, signature, package(), *parse_semver("1.2.0"), false));
  };
  // The key is decoded before the signature. The decoder stops at the space, byte value 32, at
  // offset 3 of "not base64!".
  EXPECT_EQ(check("not base64!", good), "Invalid symbol 32, offset 3.");
  // Three unpadded characters are all consumed but do not form a complete group, which gives the
  // length or padding error.
  EXPECT_EQ(check(keys->public_key_base64(), "YWI"), "Invalid base64 length or padding.");
  // The text is valid base64, but its bytes are not UTF-8, so the two-layer decoder refuses it
  // with the message naming the input.
  EXPECT_EQ(check(base64_encode("\xff\xfe key"), good),
            "The signature " + base64_encode("\xff\xfe key") +
                " could not be decoded: it is not a valid base64 signature. Give the base64 of "
                "the whole text of the minisign signature file.");
  // A four-character key line decodes to at most 3 bytes, far below the 42 a key line needs.
  EXPECT_EQ(check(base64_encode("untrusted comment: k\nRWQ=\n"), good), kInvalidMinisignEncoding);
  // The first line no longer starts with "untrusted comment: ".
  EXPECT_EQ(check(base64_encode("no comment line\n" + keys->public_key_file()), good),
            kInvalidMinisignEncoding);

  // A signature line whose algorithm tag is neither "Ed" nor "ED".
  std::string signature = sign("file:package.exe");
  // Start of the signature line, just after the first newline. That line is decoded, its second
  // tag byte is changed, and it is re-encoded in place.
  const std::size_t line = signature.find('\n') + 1;
  auto bytes = decode_base64(signature.substr(line, signature.find('\n', line) - line));
  ASSERT_TRUE(bytes);
  (*bytes)[1] = 'X';
  signature.replace(line, signature.find('\n', line) - line,
                    base64_encode(std::string(bytes->begin(), bytes->end())));
  // The changed tag passes decoding and the length check but matches neither algorithm.
  EXPECT_EQ(check(keys->public_key_base64(), base64_encode(signature)), kInvalidMinisignEncoding);
  // One line plus the empty one after its newline makes two lines, fewer than the four a signature
  // file needs.
  EXPECT_EQ(check(keys->public_key_base64(), base64_encode("untrusted comment: x\n")),
            kInvalidMinisignEncoding);
}

}  // namespace
}  // namespace velmio
