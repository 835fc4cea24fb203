// The installer step on Windows, through the system's own calls: the temporary directory, staging,
// the SYSTEMROOT lookup and ShellExecuteW starting a stand-in installer that records what it
// received.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugins/updater/installer_command.h"
#include "plugins/updater/installer_launcher.h"
#include "plugins/updater/running_program.h"
#include "plugins/updater/staging.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The same folder, written with or without a closing separator.
bool same_folder(const fs::path& a, const fs::path& b) {
  const auto bare = [](const fs::path& path) {
    std::wstring text = path.lexically_normal().wstring();
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    return text;
  };
  return bare(a) == bare(b);
}

// Sets an environment variable for this process (and what it starts) until the end of the scope.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
    wchar_t old[32768];
    const DWORD length = GetEnvironmentVariableW(name, old, 32768);
    if (length > 0) old_ = std::wstring(old, length);
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the stand-in installer recorded: its whole command line, its own path and its arguments.
struct Received {
  std::string command_line;
  std::string program;
  std::vector<std::string> arguments;
};

// Waits for the stand-in's record; it is renamed into place whole once written.
std::optional<Received> wait_for_record(const fs::path& record) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(record)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(record, std::ios::binary);
  Received received;
  std::getline(in, received.command_line);
  std::getline(in, received.program);
  for (std::string line; std::getline(in, line);) received.arguments.push_back(line);
  return received;
}

class WindowsInstallerStep : public testing::Test {
 protected:
  void SetUp() override {
    auto program = running_program();
    ASSERT_TRUE(program) << program.error().message;
    stand_in_ = program->executable.parent_path() / "velmio-stand-in-installer.exe";
    ASSERT_TRUE(fs::exists(stand_in_)) << utf8(stand_in_);

    wchar_t base[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, base), 0u);
    root_ = fs::path(base) / (L"velmio windows test " + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "temp dir");
    record_ = root_ / "record.txt";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Starts `command` through the platform's launcher and returns what the stand-in received.
  Received launch(const InstallerCommand& command) {
    fs::remove(record_);
    const ScopedVariable record(L"VELMIO_STAND_IN_RECORD", record_.wstring());
    auto launched = platform_installer_launcher()->launch(command);
    if (!launched) {
      ADD_FAILURE() << launched.error().message;
      return {};
    }
    const auto received = wait_for_record(record_);
    EXPECT_TRUE(received) << "the stand-in installer wrote nothing";
    return received.value_or(Received{});
  }

  fs::path stand_in_;
  fs::path root_;
  fs::path record_;
};

TEST_F(WindowsInstallerStep, StagingLandsInANewDirectoryUnderTheSystemsTemporaryDirectory) {
  // GetTempPathW reads TMP first.
  const ScopedVariable tmp(L"TMP", (root_ / "temp dir").wstring() + L"\\");
  auto temp = system_temp_directory();
  ASSERT_TRUE(temp) << temp.error().message;
  EXPECT_TRUE(same_folder(*temp, root_ / "temp dir")) << utf8(*temp);

  fs::path staged_path;
  {
    auto first = StagingDirectory::create(*temp, "Velmio-1.2.0-updater-");
    auto second = StagingDirectory::create(*temp, "Velmio-1.2.0-updater-");
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_NE(first->path(), second->path());
    EXPECT_TRUE(same_folder(first->path().parent_path(), root_ / "temp dir"));
    const std::string name = utf8(first->path().filename());
    ASSERT_EQ(name.size(), std::string("Velmio-1.2.0-updater-").size() + 6) << name;
    EXPECT_TRUE(name.starts_with("Velmio-1.2.0-updater-")) << name;

    const auto installer = read_bytes(stand_in_);
    auto staged =
        stage_package(installer, PackageFormat::NsisInstaller, first->path(), "Velmio", "1.2.0");
    ASSERT_TRUE(staged) << staged.error().message;
    staged_path = staged->path;
    EXPECT_EQ(staged->kind, InstallerKind::Nsis);
    EXPECT_TRUE(utf8(staged_path.filename()).starts_with("Velmio-1.2.0-installer"));
    EXPECT_EQ(read_bytes(staged_path), installer);

    auto unwritable = stage_package(installer, PackageFormat::NsisInstaller,
                                    first->path() / "missing", "Velmio", "1.2.0");
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().message, "No such file or directory");
  }
  EXPECT_FALSE(fs::exists(staged_path.parent_path())) << "removed with its directory";
}

TEST_F(WindowsInstallerStep, AnNsisInstallerReceivesItsSwitchesAndTheProcessArgumentsExactly) {
  // A user's temporary directory may hold spaces and letters beyond ASCII.
  const fs::path staging = root_ / u8"Zoë temp" / "Velmio-1.2.0-updater-AbC123";
  fs::create_directories(staging);
  auto staged = stage_package(read_bytes(stand_in_), PackageFormat::NsisInstaller, staging,
                              "Velmio", "1.2.0");
  ASSERT_TRUE(staged) << staged.error().message;
  const std::string installer = utf8(staged->path);

  struct Case {
    std::vector<std::string> process_args;
    std::string parameters;  // as the installer must receive them
  };
  const std::vector<Case> cases = {
      {{}, "/P /UPDATE /R /ARGS"},
      {{"--open", R"(C:\My Files\report.txt)", "/flag", "--url=https://example.com/a",
        R"(C:\my dir\)", R"(say "hi")", "", "Zoë's-notes.txt"},
       R"(/P /UPDATE /R /ARGS --open "C:\My Files\report.txt" "/flag" )"
       R"("--url=https://example.com/a" "C:\my dir\\" "say \"hi\"" "" Zoë's-notes.txt)"},
  };
  for (const auto& [process_args, parameters] : cases) {
    InstallOptions options;
    options.process_args = process_args;
    const InstallerCommand command = nsis_command(installer, options);
    const Received received = launch(command);
    // The parameters arrive as they were written, and the system's parser gives back each
    // argument unchanged: "/", spaces, quotes and letters beyond ASCII included.
    EXPECT_EQ(received.command_line, "\"" + installer + "\" " + parameters);
    // The installer reads the same path and arguments back, as this program reads its own.
    EXPECT_EQ(received.program, installer);
    EXPECT_EQ(received.arguments, command.arguments);
  }
}

TEST_F(WindowsInstallerStep, AnMsiPackageGoesToMsiexecUnderTheSystemRoot) {
  // A system root of the test's own, whose msiexec is the stand-in.
  const fs::path system = root_ / "System Root";
  fs::create_directories(system / "System32");
  fs::copy_file(stand_in_, system / "System32" / "msiexec.exe");
  const fs::path package = root_ / "temp dir" / "Velmio-1.2.0-installerAbC123.msi";
  std::ofstream(package, std::ios::binary) << "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

  InstallOptions options;
  options.process_args = {"--x", "a b", R"(say"hi)"};
  {
    const ScopedVariable root(L"SYSTEMROOT", system.wstring());
    const std::optional<std::string> found = system_root();
    ASSERT_TRUE(found);
    const InstallerCommand command = msi_command(utf8(package), options, found);
    EXPECT_EQ(command.program, utf8(system / "System32" / "msiexec.exe"));
    EXPECT_EQ(command.parameters, "/i \"" + utf8(package) +
                                      "\" /passive /promptrestart AUTOLAUNCHAPP=True "
                                      R"(LAUNCHAPPARGS="--x ""a b"" ""say""""hi""")");
    const Received received = launch(command);
    EXPECT_TRUE(received.command_line.ends_with(" " + command.parameters)) << received.command_line;
    ASSERT_GE(received.arguments.size(), 2u);
    EXPECT_EQ(received.arguments[0], "/i");
    EXPECT_EQ(received.arguments[1], utf8(package));
  }
  const ScopedVariable unset(L"SYSTEMROOT", std::nullopt);
  EXPECT_EQ(system_root(), std::nullopt);
  EXPECT_EQ(msi_command(utf8(package), options, system_root()).program, "msiexec.exe");
}

// The system's own text for an error code, as FormatMessageW gives it.
std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text = utf8(fs::path(std::wstring(buffer, length)));
  LocalFree(buffer);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

TEST_F(WindowsInstallerStep, AMissingInstallerGivesTheSystemsTextForResult2) {
  const InstallerCommand command = nsis_command(utf8(root_ / "temp dir" / "missing.exe"), {});
  auto launched = platform_installer_launcher()->launch(command);
  ASSERT_FALSE(launched);
  ASSERT_FALSE(system_text(ERROR_FILE_NOT_FOUND).empty());
  EXPECT_EQ(launched.error().message, system_text(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace velmio
