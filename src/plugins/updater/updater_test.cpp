/*
 * Runs the whole updater against a local HTTPS server that trusts a test certificate authority,
 * with packages signed by keys made once per suite. Each test publishes a package and a manifest,
 * then builds an Updater whose launcher records commands and whose end_process only counts. It
 * then checks the result text, the launched commands and what is left in the temporary folder. The
 * failure cases check that verification, format and launch errors leave no staging folder and end
 * nothing.
 */
#include "plugins/updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <thread>

#include "plugins/updater/testing/https_server.h"
#include "plugins/updater/testing/minisign_keys.h"
#include "plugins/updater/testing/test_certificates.h"
#include "plugins/updater/testing/test_tools.h"
#include "plugins/updater/testing/zip_maker.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using testing_support::base64_encode;
using testing_support::HttpsResponse;
using testing_support::HttpsServer;
using testing_support::MinisignKeys;
using testing_support::TempDirectory;

class RecordingLauncher final : public InstallerLauncher {
 public:
  // Records the command before failing, so a failed launch still counts as one call.
  Result<void> launch(const InstallerCommand& command) override {
    commands.push_back(command);
    if (failure) return Error{*failure};
    return success();
  }
  std::vector<InstallerCommand> commands;
  std::optional<std::string> failure;
};

// The updater against a local HTTPS server, with packages signed by the real minisign tool.
class UpdaterFlow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Certificates and keys are made once for the suite, under one shared folder.
    shared = std::make_unique<TempDirectory>();
    certificates = std::make_unique<testing_support::TestCertificates>(*shared / "pki");
    keys = std::make_unique<MinisignKeys>(*shared / "keys");
  }
  static void TearDownTestSuite() {
    // Released in reverse order, before the folder holding them.
    keys.reset();
    certificates.reset();
    shared.reset();
  }

  // This is the updater's temporary directory; staged() lists what is left in it.
  UpdaterFlow() { fs::create_directory(temp / "tmp"); }

  // Serves `package` signed for `signed_for` under /p and a manifest at `version` listing it.
  void publish(const std::vector<std::uint8_t>& package, const std::string& version = "1.2.0",
               const std::string& signed_for = "1.2.0") {
    const fs::path file = temp / "package";
    testing_support::write_file(file, std::string(package.begin(), package.end()));
    // The signed comment carries signed_for, which verification compares with the manifest's
    // version; passing a different value tests that mismatch.
    const std::string signature = keys->sign(file, "timestamp:1\tversion:" + signed_for);
    server.answer("/p", HttpsResponse{200, std::string(package.begin(), package.end()),
                                      "application/octet-stream", std::nullopt});
    // The manifest lists only "windows-x86_64", so choose_package reaches it through the fallback
    // key after "windows-x86_64-nsis" misses. Calling publish again replaces both answers.
    server.answer("/latest.json",
                  HttpsResponse{200,
                                R"({"version": ")" + version + R"(", "platforms": {"windows-x86_64":
                                  {"url": ")" +
                                    server.url("/p") + R"(", "signature": ")" +
                                    base64_encode(signature) + R"("}}})",
                                "application/json", std::nullopt});
  }

  Updater updater(std::shared_ptr<InstallerLauncher> with = nullptr) {
    UpdaterSetup setup;
    setup.settings.endpoints = {*Url::parse(server.url("/latest.json"))};
    setup.settings.pubkey = keys->public_key_base64();
    setup.current_version = *parse_semver("0.1.0");
    setup.app_name = "Velmio";
    // An argument containing a space tests the installer's quoting.
    setup.process_args = {"--flag", "a b"};
    setup.temp_directory = temp / "tmp";
    setup.system_root = "C:\\Windows";
    // Only the test authority is trusted, and the certificate and hostname checks stay on.
    setup.http = HttpClientOptions{"velmio-updater/0.1.0", false, false, certificates->authority};
    setup.launcher = with ? with : launcher;
    // Counts instead of exiting, so install returns and the test continues.
    setup.end_process = [this] { ++ended; };
    return Updater(std::move(setup));
  }

  // Checks, downloads and installs; the error text or "(installed)".
  std::string run(std::shared_ptr<InstallerLauncher> with = nullptr) {
    Updater u = updater(std::move(with));
    auto update = u.check();
    if (!update) return update.error().message;
    if (!*update) return "(no update)";
    auto installed = u.download_and_install(
        **update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    return installed ? "(installed)" : installed.error().message;
  }

  std::vector<fs::path> staged() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(temp / "tmp")) out.push_back(entry.path());
    return out;
  }

  static std::unique_ptr<TempDirectory> shared;
  static std::unique_ptr<testing_support::TestCertificates> certificates;
  static std::unique_ptr<MinisignKeys> keys;
  TempDirectory temp;
  // Each test gets its own server, using the suite's localhost certificate and key.
  HttpsServer server{certificates->localhost_certificate, certificates->localhost_key};
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  int ended = 0;
};
std::unique_ptr<TempDirectory> UpdaterFlow::shared;
std::unique_ptr<testing_support::TestCertificates> UpdaterFlow::certificates;
std::unique_ptr<MinisignKeys> UpdaterFlow::keys;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST_F(UpdaterFlow, ANewerZippedReleaseIsStagedPrivatelyAndItsInstallerLaunched) {
  publish(testing_support::make_zip(temp / "p.zip", {{"Velmio_1.2.0_x64-setup.exe", "MZ", {}}}));
  EXPECT_EQ(run(), "(installed)");
  ASSERT_EQ(launcher->commands.size(), 1u);
  const InstallerCommand& command = launcher->commands[0];
  EXPECT_EQ(command.kind, InstallerKind::Nsis);
  // The process arguments follow /ARGS, with "a b" quoted because of its space.
  EXPECT_EQ(command.parameters, R"(/P /UPDATE /R /ARGS --flag "a b")");
  EXPECT_EQ(ended, 1);

  const auto directories = staged();
  ASSERT_EQ(directories.size(), 1u);
  // Exactly one staging folder, named from the app and version, remains, since install keeps it
  // after a successful launch.
  EXPECT_TRUE(directories[0].filename().string().starts_with("Velmio-1.2.0-updater-"));
  EXPECT_EQ(command.program, (directories[0] / "Velmio_1.2.0_x64-setup.exe").string());
  struct stat info {};
  ASSERT_EQ(stat(directories[0].c_str(), &info), 0);
  // The staging folder is open only to its owner: permission bits 0700.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(UpdaterFlow, InstallersAndMsiPackagesAreStagedAsOneFile) {
  // Two runs in one test, a bare installer and then an MSI package, each adding one launched
  // command.
  publish(bytes_of("MZ\x90 installer"));
  EXPECT_EQ(run(), "(installed)");
  publish(bytes_of("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi"));
  EXPECT_EQ(run(), "(installed)");
  ASSERT_EQ(launcher->commands.size(), 2u);
  EXPECT_TRUE(fs::path(launcher->commands[0].program)
                  .filename()
                  .string()
                  .starts_with("Velmio-1.2.0-installer"));
  // MSI packages are run through msiexec under system_root, with /i and the staged .msi file.
  EXPECT_EQ(launcher->commands[1].kind, InstallerKind::Msi);
  EXPECT_EQ(launcher->commands[1].program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(launcher->commands[1].arguments[0], "/i");
  EXPECT_TRUE(launcher->commands[1].arguments[1].ends_with(".msi"));
}

TEST_F(UpdaterFlow, NoNewerReleaseMeansNoDownload) {
  // An equal version, an equal version with a "v" prefix, an older one and a prerelease of 0.1.0
  // all give no update.
  for (const std::string version : {"0.1.0", "v0.1.0", "0.0.9", "0.1.0-rc.1"}) {
    publish(bytes_of("MZ"), version, version);
    EXPECT_EQ(run(), "(no update)") << version;
  }
  // Only the manifest is requested; the package at /p is never fetched.
  for (const auto& request : server.requests()) EXPECT_EQ(request.target, "/latest.json");
  EXPECT_TRUE(launcher->commands.empty());
}

TEST_F(UpdaterFlow, FailuresAfterStagingBeganLeaveNothingBehind) {
  // An installer only inside a subfolder, an entry path leaving its folder and an unrecognised
  // format each fail once staging has begun, and each must leave tmp empty.
  const auto cases = std::vector<std::pair<std::vector<std::uint8_t>, std::string>>{
      {testing_support::make_zip(temp / "n.zip", {{"docs/setup.exe", "MZ", {}}}),
       "binary for the current target not found in the archive"},
      {testing_support::make_zip(temp / "e.zip", {{"../setup.exe", "MZ", {}}}),
       "the archive entry `../setup.exe` is refused: its path leaves the folder it is extracted "
       "to"},
      {bytes_of("\x7f"
                "ELF not an installer"),
       "invalid updater binary format"},
  };
  for (const auto& [package, error] : cases) {
    publish(package);
    EXPECT_EQ(run(), error);
    EXPECT_TRUE(staged().empty()) << error;
  }

  publish(bytes_of("MZ installer"));
  // With a failing launcher, its one command is recorded, the staging folder is removed and
  // end_process is not called.
  launcher->failure = "no application is associated with the installer";
  EXPECT_EQ(run(), "no application is associated with the installer");
  EXPECT_EQ(launcher->commands.size(), 1u);
  EXPECT_TRUE(staged().empty());
  EXPECT_EQ(ended, 0);
}

TEST_F(UpdaterFlow, ATamperedOrMislabelledPackageIsNeverStaged) {
  publish(bytes_of("MZ installer"));
  // Replacing the body after signing breaks the signature.
  server.answer("/p", HttpsResponse{200, "MZ installes", "application/octet-stream", std::nullopt});
  EXPECT_EQ(run(), "The signature verification failed");

  // The manifest announces 1.2.0 while the signed comment says 1.1.0.
  publish(bytes_of("MZ installer"), "1.2.0", "1.1.0");
  EXPECT_EQ(run(),
            "The update was signed for version 1.1.0 but the update endpoint announced version "
            "1.2.0. The endpoint response may have been tampered with to force installing a "
            "different release.");

  publish(bytes_of("MZ installer"));
  // A 404 download fails before anything is verified or staged.
  server.answer("/p", HttpsResponse{404, "", "text/plain", std::nullopt});
  EXPECT_EQ(run(), "`Download request failed with status: 404 Not Found`");

  EXPECT_TRUE(staged().empty());
  EXPECT_TRUE(launcher->commands.empty());
}

TEST_F(UpdaterFlow, ThisSystemsLauncherStartsWhatRunsHereAndNamesWhatItCannotInstall) {
  // Uses the launcher of the system running the tests: it refuses a bare installer by name but
  // starts a zipped shell script named setup.exe.
  const auto here = std::shared_ptr<InstallerLauncher>(platform_installer_launcher());
  publish(bytes_of("MZ installer"));
  EXPECT_EQ(run(here), "NSIS installers cannot be installed on this system");
  EXPECT_TRUE(staged().empty());

  const fs::path record = temp / "installer-ran";
  // The script writes its arguments to a .part file and then renames it, so the polling below
  // never reads a half-written record.
  const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() +
                             ".part'\nmv '" + record.string() + ".part' '" + record.string() +
                             "'\n";
  publish(testing_support::make_zip(temp / "s.zip", {{"setup.exe", script, {}}}));
  EXPECT_EQ(run(here), "(installed)");
  // The installer runs on by itself; wait for what it writes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(record));
  // Each argument is on its own line, and "a b" arrives as a single argument.
  EXPECT_EQ(testing_support::read_text_file(record), "/P\n/UPDATE\n/R\n/ARGS\n--flag\na b\n");
}

}  // namespace
}  // namespace velmio
