/*
 * Tests reading update manifests, deciding which releases are offered and choosing a package by
 * build target. Valid and invalid manifests are table-driven: each case is a named JSON body with
 * either the expected canonical version and chosen package URL or the expected error text, and the
 * case name becomes the test name. The remaining tests cover bodies that are not JSON, the version
 * ordering rules and the order in which target keys are tried.
 */
#include "plugins/updater/update_manifest.h"

#include <gtest/gtest.h>

#include "plugins/updater/update_target.h"

namespace velmio {
namespace {

// Entries for the full and the short target key, with distinct URLs, so a test can see which one
// choose_package picked.
const std::string kFull =
    R"("windows-x86_64-nsis": {"url": "https://h/full.exe", "signature": "s1"})";
const std::string kShort = R"("windows-x86_64": {"url": "https://h/short.exe", "signature": "s2"})";

// One manifest that must be accepted; the version is compared through to_string(), so expected
// text carries no leading v.
struct ValidCase {
  std::string name;
  std::string json;
  std::string version;      // canonical
  std::string package_url;  // chosen for this build's target
};

class ValidManifest : public testing::TestWithParam<ValidCase> {};

// Checks reading and choosing together, with choose_package given this build's target, whose keys
// are tried full key first.
TEST_P(ValidManifest, ReadsTheVersionAndChoosesThePackage) {
  auto manifest = read_update_manifest(GetParam().json);
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version.to_string(), GetParam().version);
  auto package = choose_package(*manifest, this_build_target());
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(package->url.href(), GetParam().package_url);
}

// Covers platforms winning over the top-level url, null platforms falling back to it, leading v's
// and name for version. It also covers unknown members and dates in unusual but accepted forms,
// such as a leap second, a fractional second, an offset and lower-case separators.
INSTANTIATE_TEST_SUITE_P(
    Updater, ValidManifest,
    testing::Values(
        ValidCase{"ShortKeyOnly", R"({"version": "1.2.0", "platforms": {)" + kShort + "}}", "1.2.0",
                  "https://h/short.exe"},
        ValidCase{"BothKeysPreferTheFullOne",
                  R"({"version": "1.2.0", "platforms": {)" + kShort + "," + kFull + "}}", "1.2.0",
                  "https://h/full.exe"},
        ValidCase{"TopLevelPackageWithoutPlatforms",
                  R"({"version": "1.2.0", "url": "https://h/top.zip", "signature": "s"})", "1.2.0",
                  "https://h/top.zip"},
        ValidCase{"NullPlatformsMeansTopLevel",
                  R"({"version": "1.2.0", "platforms": null, "url": "https://h/top.zip",
                      "signature": "s"})",
                  "1.2.0", "https://h/top.zip"},
        ValidCase{"PlatformsWinOverTopLevel",
                  R"({"version": "1.2.0", "url": "https://h/top.zip", "signature": "s",
                      "platforms": {)" +
                      kShort + "}}",
                  "1.2.0", "https://h/short.exe"},
        ValidCase{"OneLeadingV", R"({"version": "v1.2.0", "platforms": {)" + kShort + "}}", "1.2.0",
                  "https://h/short.exe"},
        ValidCase{"TwoLeadingVs", R"({"version": "vv1.2.0", "platforms": {)" + kShort + "}}",
                  "1.2.0", "https://h/short.exe"},
        ValidCase{"NameForVersion", R"({"name": "1.2.0-beta.1", "platforms": {)" + kShort + "}}",
                  "1.2.0-beta.1", "https://h/short.exe"},
        ValidCase{
            "DatesNotesAndUnknownMembers",
            R"({"version": "2.0.0+build.7", "notes": null, "pub_date": "2024-02-29T23:59:60.5+05:30",
                      "extra": {"x": 1}, "platforms": {)" +
                kShort + "}}",
            "2.0.0+build.7", "https://h/short.exe"},
        ValidCase{"LowerCaseSeparatorsAndNullDate",
                  R"({"version": "1.0.0", "pub_date": null, "url": "https://h/p", "signature": "s",
                      "notes": "Fixes"})",
                  "1.0.0", "https://h/p"},
        ValidCase{"Rfc3339LowerCase",
                  R"({"version": "1.0.0", "pub_date": "2024-05-01t10:00:00z", "url": "https://h/p",
                      "signature": "s"})",
                  "1.0.0", "https://h/p"}),
    [](const auto& info) { return info.param.name; });

// One manifest that must be refused with kind Invalid.
struct InvalidCase {
  std::string name;
  std::string json;
  std::string error;  // the whole text, or its beginning when it ends in "…"
};

class InvalidManifest : public testing::TestWithParam<InvalidCase> {};

// A text ending in the ellipsis is matched as a prefix, for messages whose tail comes from the
// version, URL or date parsers. The ellipsis is several bytes in UTF-8, so its whole byte length
// is removed.
TEST_P(InvalidManifest, IsRefusedWithTheReadersText) {
  auto manifest = read_update_manifest(GetParam().json);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().kind, ManifestError::Kind::Invalid);
  std::string expected = GetParam().error;
  if (expected.ends_with("…")) {
    expected.resize(expected.size() - std::string("…").size());
    EXPECT_TRUE(manifest.error().message.starts_with(expected)) << manifest.error().message;
  } else {
    EXPECT_EQ(manifest.error().message, expected);
  }
}

// Covers bad versions, both kinds of duplicate (name beside version, and a member repeated at the
// top or inside a platforms entry), bad dates, a missing url or signature, a relative URL and a
// body that is not an object.
INSTANTIATE_TEST_SUITE_P(
    Updater, InvalidManifest,
    testing::Values(
        InvalidCase{"TwoPartVersion",
                    R"({"version": "1.2", "url": "https://h/p", "signature": "s"})",
                    "invalid value for `version`: …"},
        InvalidCase{"CapitalV", R"({"version": "V1.2.0", "url": "https://h/p", "signature": "s"})",
                    "invalid value for `version`: …"},
        InvalidCase{"NoVersion", R"({"url": "https://h/p", "signature": "s"})",
                    "missing field `version`"},
        InvalidCase{"NumberVersion", R"({"version": 1, "url": "https://h/p", "signature": "s"})",
                    "invalid type for `version`: …"},
        InvalidCase{
            "NameAndVersion",
            R"({"version": "1.2.0", "name": "1.2.0", "url": "https://h/p", "signature": "s"})",
            "duplicate field `version`"},
        InvalidCase{
            "VersionTwice",
            R"({"version": "1.2.0", "version": "9.0.0", "url": "https://h/p", "signature": "s"})",
            "duplicate field `version`"},
        InvalidCase{"NestedMemberTwice",
                    R"({"version": "1.2.0", "platforms": {"windows-x86_64":
                        {"url": "https://h/a", "url": "https://evil/b", "signature": "s"}}})",
                    "duplicate field `url`"},
        InvalidCase{
            "DateNotRfc3339",
            R"({"version": "1.2.0", "pub_date": "yesterday", "url": "https://h/p", "signature": "s"})",
            "invalid value for `pub_date`: …"},
        InvalidCase{
            "DateWithoutZone",
            R"({"version": "1.2.0", "pub_date": "2024-05-01T10:00:00", "url": "https://h/p", "signature": "s"})",
            "invalid value for `pub_date`: …"},
        InvalidCase{
            "DayThatDoesNotExist",
            R"({"version": "1.2.0", "pub_date": "2023-02-29T10:00:00Z", "url": "https://h/p", "signature": "s"})",
            "invalid value for `pub_date`: day out of range for the month"},
        InvalidCase{"NoUrlWithoutPlatforms", R"({"version": "1.2.0", "signature": "s"})",
                    "the `url` field was not set on the updater response"},
        InvalidCase{"NoSignatureWithoutPlatforms", R"({"version": "1.2.0", "url": "https://h/p"})",
                    "the `signature` field was not set on the updater response"},
        InvalidCase{
            "RelativePackageUrl",
            R"({"version": "1.2.0", "platforms": {"windows-x86_64": {"url": "/p.exe", "signature": "s"}}})",
            "invalid value for `url`: …"},
        InvalidCase{
            "EntryWithoutSignature",
            R"({"version": "1.2.0", "platforms": {"windows-x86_64": {"url": "https://h/p"}}})",
            "missing field `signature` in `platforms` entry `windows-x86_64`"},
        InvalidCase{"NotAnObject", R"(["1.2.0"])", "invalid type for `manifest`: …"}),
    [](const auto& info) { return info.param.name; });

// An empty body, an unclosed object, HTML and text after a complete object all give NotJson rather
// than Invalid.
TEST(UpdateManifest, ABodyThatIsNoJsonIsToldApartFromAnInvalidManifest) {
  for (const std::string body : {"", "{", "<html>not found</html>", "{} trailing"}) {
    auto manifest = read_update_manifest(body);
    ASSERT_FALSE(manifest) << body;
    EXPECT_EQ(manifest.error().kind, ManifestError::Kind::NotJson) << body;
  }
}

// Against 0.1.0, the same version with or without v, an older one, its own pre-release and a
// different build are all refused, while a newer patch or a pre-release of a higher version is
// offered.
TEST(UpdateManifest, OnlyStrictlyNewerReleasesAreOffered) {
  const SemVer current = *parse_semver("0.1.0");
  const auto offered = [&](std::string_view release, bool allow_downgrades = false) {
    return offers_update(*parse_release_version(release), current, allow_downgrades);
  };
  EXPECT_FALSE(offered("0.1.0"));
  EXPECT_FALSE(offered("v0.1.0"));
  EXPECT_FALSE(offered("0.0.9"));
  // 0.1.0-rc.1 sorts below 0.1.0, so it is older and refused.
  EXPECT_FALSE(offered("0.1.0-rc.1"));
  // Build metadata does not count in precedence, so this equals 0.1.0.
  EXPECT_FALSE(offered("0.1.0+other-build"));
  EXPECT_TRUE(offered("0.1.1"));
  EXPECT_TRUE(offered("1.2.0-beta.1"));
  // With downgrades allowed an older release is offered, but an equal one still is not.
  EXPECT_TRUE(offered("0.0.9", true));
  EXPECT_FALSE(offered("0.1.0", true));
  // A pre-release sorts below its release.
  EXPECT_TRUE(offers_update(*parse_semver("1.2.0"), *parse_semver("1.2.0-beta.1"), false));
}

// This build's target gives the full key then the short one; a target with PackageKind::Pacman
// gives only the short key.
TEST(UpdateTarget, KeysAreTriedFullThenShortAndNamedWhenMissing) {
  EXPECT_EQ(target_keys(this_build_target()),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(target_keys({"windows", "x86_64", PackageKind::Pacman}),
            (std::vector<std::string>{"windows-x86_64"}));

  // A manifest with only a linux entry has none of the keys this build tries, and the error lists
  // those keys in the order they were tried.
  auto manifest = read_update_manifest(
      R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"url": "https://h/l", "signature": "s"}}})");
  ASSERT_TRUE(manifest);
  auto package = choose_package(*manifest, this_build_target());
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().message,
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
            "found in the response `platforms` object");
}

}  // namespace
}  // namespace velmio
