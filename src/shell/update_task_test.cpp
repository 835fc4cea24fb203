// The program's update task from outside: the shell under a private X server, its updater
// pointed at a local HTTPS server that publishes releases signed by the real minisign tool.

#include "shell/update_task.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "plugins/updater/testing/https_server.h"
#include "plugins/updater/testing/minisign_keys.h"
#include "plugins/updater/testing/test_certificates.h"
#include "plugins/updater/testing/test_tools.h"
#include "plugins/updater/testing/zip_maker.h"
#include "shell/testing/child_process.h"
#include "shell/testing/x11_window_probe.h"
#include "shell/testing/xvfb_server.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::HttpsResponse;
using testing_support::HttpsServer;
using testing_support::TempDirectory;

// The probe prints this line exactly when the update task returns without ending the program.
constexpr std::string_view kTaskEnded = "update task ended\n";

// The X server, certificates, keys and HTTPS server are created once for the whole suite and
// shared by every test. Each test gets its own `temp` directory, and its TMPDIR points into that
// directory.
class UpdateTask : public testing::Test {
 protected:
  // The display comes first, so DISPLAY is set before any program is started. Certificates and
  // keys live under the shared directory.
  static void SetUpTestSuite() {
    display = std::make_unique<testing_support::XvfbServer>();
    shared = std::make_unique<TempDirectory>();
    certificates = std::make_unique<testing_support::TestCertificates>(*shared / "pki");
    keys = std::make_unique<testing_support::MinisignKeys>(*shared / "keys");
    server = std::make_unique<HttpsServer>(certificates->localhost_certificate,
                                           certificates->localhost_key);
  }
  // Teardown runs in reverse order of creation, so each object goes before those it was built
  // from.
  static void TearDownTestSuite() {
    server.reset();
    keys.reset();
    certificates.reset();
    shared.reset();
    display.reset();
  }

  // The program under test stages into a temporary directory of the test's own (TMPDIR is
  // inherited); the test process itself keeps the system's.
  UpdateTask() {
    // `temp` is a member, so it already exists when this body runs.
    fs::create_directory(temp / "tmp");
    if (const char* tmpdir = std::getenv("TMPDIR")) saved_tmpdir = tmpdir;
    setenv("TMPDIR", (temp / "tmp").c_str(), 1);
    // The probe reads these three variables and exits with status 2 if any is missing.
    setenv("VELMIO_TEST_UPDATE_ENDPOINT", server->url("/updates/latest.json").c_str(), 1);
    setenv("VELMIO_TEST_UPDATE_PUBKEY", keys->public_key_base64().c_str(), 1);
    setenv("VELMIO_TEST_UPDATE_AUTHORITIES", certificates->authority.c_str(), 1);
  }

  // TMPDIR is restored, or removed if it was unset, so the next test starts from the system's
  // value.
  ~UpdateTask() override {
    if (saved_tmpdir) {
      setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  // Publishes `package`, signed as minisign signs it (by the program's update key unless another
  // is given), as release `version`.
  void publish(const std::string& version, const std::string& package,
               const testing_support::MinisignKeys* signer = nullptr) {
    // The package is written to a file because `sign` signs a file by path.
    testing_support::write_file(temp / "package", package);
    const std::string signature =
        (signer ? *signer : *keys).sign(temp / "package", "timestamp:1\tversion:" + version);
    server->answer("/releases/package.zip",
                   HttpsResponse{200, package, "application/zip", std::nullopt});
    // The manifest names its version with a leading "v" and lists the package under the platform
    // key "windows-x86_64-nsis". The signature is base64 of the whole minisign signature text.
    server->answer(
        "/updates/latest.json",
        HttpsResponse{200,
                      R"({"version": "v)" + version + R"(", "pub_date": "2025-01-02T03:04:05Z",
                          "platforms": {"windows-x86_64-nsis": {"url": ")" +
                          server->url("/releases/package.zip") + R"(", "signature": ")" +
                          testing_support::base64_encode(signature) + R"("}}})",
                      "application/json", std::nullopt});
  }

  std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : server->requests()) paths.push_back(request.target);
    return paths;
  }

  // Waits until the update task has ended in the running program.
  static bool wait_for_task_end(ChildProcess& program) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (program.out().find(kTaskEnded) == std::string::npos) {
      if (program.wait(50ms) || std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }

  // The window "Velmio" of the running program, closed; returns the exit status.
  static std::optional<int> close_window(ChildProcess& program, bool& window_was_open) {
    testing_support::X11WindowProbe screen(display->display());
    std::optional<testing_support::ToplevelWindow> window;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!window && program.running() && std::chrono::steady_clock::now() < deadline) {
      window = screen.find("Velmio");
      if (!window) std::this_thread::sleep_for(50ms);  // polling another process's windows
    }
    window_was_open = window.has_value();
    if (window) screen.request_close(window->id);
    return program.wait(30s);
  }

  static std::unique_ptr<testing_support::XvfbServer> display;
  static std::unique_ptr<TempDirectory> shared;
  static std::unique_ptr<testing_support::TestCertificates> certificates;
  static std::unique_ptr<testing_support::MinisignKeys> keys;
  static std::unique_ptr<HttpsServer> server;
  TempDirectory temp;
  std::optional<std::string> saved_tmpdir;
};
std::unique_ptr<testing_support::XvfbServer> UpdateTask::display;
std::unique_ptr<TempDirectory> UpdateTask::shared;
std::unique_ptr<testing_support::TestCertificates> UpdateTask::certificates;
std::unique_ptr<testing_support::MinisignKeys> UpdateTask::keys;
std::unique_ptr<HttpsServer> UpdateTask::server;

TEST_F(UpdateTask, ANewerSignedReleaseIsDownloadedVerifiedStagedAndHandedToTheInstaller) {
  // A stand-in installer that this system can run: it notes how it was started.
  const fs::path record = temp / "installer-started";
  // The script writes its own path and then each argument on its own line into a ".part" file,
  // then renames it. Once the record exists, it is complete.
  const std::string installer = "#!/bin/sh\n{ printf '%s\\n' \"$0\"; printf '%s\\n' \"$@\"; } > '" +
                                record.string() + ".part' && mv '" + record.string() + ".part' '" +
                                record.string() + "'\n";
  const auto zip = testing_support::make_zip(
      temp / "p.zip", {{"Velmio_1.2.0_x64-setup.exe", installer, {}}, {"notes/", "", {}}});
  publish("1.2.0", std::string(zip.begin(), zip.end()));

  // "two words" must reach the installer as one argument, after "/ARGS".
  ChildProcess velmio({VELMIO_UPDATE_PROBE, "--open", "two words"});
  // Launching the installer ends the program with status 0.
  ASSERT_EQ(velmio.wait(60s), 0) << velmio.err();
  EXPECT_EQ(velmio.err(), "");
  // The task-ended line must be absent, because installing ends the process before the task
  // returns.
  EXPECT_EQ(velmio.out().find(kTaskEnded), std::string::npos);

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);  // the installer runs on by itself
  }
  ASSERT_TRUE(fs::exists(record));
  const std::string started = testing_support::read_text_file(record);
  // The first recorded line is $0, the path the installer was started from.
  const std::string program = started.substr(0, started.find('\n'));
  EXPECT_EQ(started.substr(program.size() + 1), "/P\n/UPDATE\n/R\n/ARGS\n--open\ntwo words\n");
  const fs::path staged = fs::path(program).parent_path();
  EXPECT_EQ(staged.parent_path(), temp / "tmp");
  EXPECT_TRUE(staged.filename().string().starts_with("Velmio-1.2.0-updater-")) << program;
  EXPECT_EQ(fs::path(program).filename(), "Velmio_1.2.0_x64-setup.exe");
  // owner_all is mode 0700: only the owner may enter the staging folder.
  EXPECT_EQ(fs::status(staged).permissions(), fs::perms::owner_all);

  const auto requests = server->requests();
  ASSERT_GE(requests.size(), 2u);
  // The server is shared by every test, so only the last two requests belong to this run: the
  // manifest, then the download.
  const auto& manifest = requests[requests.size() - 2];
  const auto& download = requests.back();
  EXPECT_EQ(manifest.target, "/updates/latest.json");
  EXPECT_EQ(manifest.headers.at("accept"), "application/json");
  EXPECT_EQ(manifest.headers.at("user-agent"), "velmio-updater/0.1.0");
  EXPECT_EQ(download.target, "/releases/package.zip");
  EXPECT_EQ(download.headers.at("accept"), "application/octet-stream");
}

TEST_F(UpdateTask, ATamperedPackageIsReportedInOneLineWhileTheWindowStaysOpen) {
  publish("1.2.0", "MZ the real installer");
  // The second answer replaces the package after it was signed, so the bytes served no longer
  // match the signature.
  server->answer("/releases/package.zip",
                 HttpsResponse{200, "MZ the evil installer", "application/zip", std::nullopt});

  ChildProcess velmio({VELMIO_UPDATE_PROBE});
  ASSERT_TRUE(wait_for_task_end(velmio)) << velmio.err();
  EXPECT_EQ(velmio.err(), "updater: The signature verification failed\n");
  bool window_was_open = false;
  EXPECT_EQ(close_window(velmio, window_was_open), 0);
  EXPECT_TRUE(window_was_open);
  // Checking again after the close shows that no further line was written.
  EXPECT_EQ(velmio.err(), "updater: The signature verification failed\n");
  EXPECT_TRUE(fs::is_empty(temp / "tmp"));
}

TEST_F(UpdateTask, AReleaseSignedByAnotherKeyIsRefusedAndNothingIsStagedOrLaunched) {
  const fs::path record = temp / "installer-started";
  const std::string installer = "#!/bin/sh\ntouch '" + record.string() + "'\n";
  const auto zip =
      testing_support::make_zip(temp / "p.zip", {{"Velmio_1.2.0_x64-setup.exe", installer, {}}});
  const testing_support::MinisignKeys stranger(temp / "stranger-keys");
  // The release is signed by a key the program does not trust.
  publish("1.2.0", std::string(zip.begin(), zip.end()), &stranger);

  ChildProcess velmio({VELMIO_UPDATE_PROBE});
  ASSERT_TRUE(wait_for_task_end(velmio)) << velmio.err();
  bool window_was_open = false;
  EXPECT_EQ(close_window(velmio, window_was_open), 0);
  EXPECT_TRUE(window_was_open);
  EXPECT_EQ(velmio.err(),
            "updater: The signature was created with a different key than the one provided\n");
  // The package is still downloaded, so the refusal comes from the signature check and not from
  // the manifest.
  EXPECT_EQ(requested_paths().back(), "/releases/package.zip");
  EXPECT_TRUE(fs::is_empty(temp / "tmp"));
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(UpdateTask, StagingLeftByEarlierStartsIsRemovedAtTheNextStart) {
  // An installer that ran from here left its folder behind, as a successful update does.
  const fs::path earlier = temp / "tmp" / "Velmio-1.1.0-updater-Ab12Cd";
  fs::create_directory(earlier);
  testing_support::write_file(earlier / "Velmio_1.1.0_x64-setup.exe", "#!/bin/sh\n");
  const fs::path other_program = temp / "tmp" / "Other-1.1.0-updater-Ab12Cd";
  fs::create_directory(other_program);
  // Version 0.1.0 is the running one, so no download and no install follow.
  publish("0.1.0", "MZ the same release");

  ChildProcess velmio({VELMIO_UPDATE_PROBE});
  ASSERT_TRUE(wait_for_task_end(velmio)) << velmio.err();
  bool window_was_open = false;
  EXPECT_EQ(close_window(velmio, window_was_open), 0);
  EXPECT_EQ(velmio.err(), "");
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_TRUE(fs::exists(other_program));
}

// The parameter chooses how the endpoint reports that there is no update.
class NoUpdate : public UpdateTask, public testing::WithParamInterface<bool> {};

TEST_P(NoUpdate, WritesNothing) {
  publish("0.1.0", "MZ the same release");
  // With true, the endpoint answers 204 with an empty body in place of the manifest.
  if (GetParam()) {
    server->answer("/updates/latest.json",
                   HttpsResponse{204, "", "application/json", std::nullopt});
  }
  // Requests from earlier tests stay on the shared server, so only those made after this count are
  // compared.
  const std::size_t before = server->requests().size();

  ChildProcess velmio({VELMIO_UPDATE_PROBE});
  ASSERT_TRUE(wait_for_task_end(velmio)) << velmio.err();
  bool window_was_open = false;
  EXPECT_EQ(close_window(velmio, window_was_open), 0);
  EXPECT_TRUE(window_was_open);
  EXPECT_EQ(velmio.err(), "");
  const auto paths = requested_paths();
  EXPECT_EQ(
      std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end()),
      std::vector<std::string>{"/updates/latest.json"});
  EXPECT_TRUE(fs::is_empty(temp / "tmp"));
}

// The names label the two cases: false serves a manifest at the running version, true answers 204.
INSTANTIATE_TEST_SUITE_P(UpdateTask, NoUpdate, testing::Values(false, true), [](const auto& info) {
  return info.param ? "EndpointAnswers204" : "ManifestAtTheRunningVersion";
});

}  // namespace
}  // namespace velmio
