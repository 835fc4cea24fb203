/*
 * Tests the installer command builders. It covers the quoting of single arguments for NSIS and for
 * the MSI launch property, the parameter order in each mode with and without relaunch, and the
 * texts given for ShellExecuteW failures. The parameterized suites hold pairs of input and
 * expected output. The other tests build InstallOptions and compare both the raw arguments and the
 * joined parameters.
 */
#include "plugins/updater/installer_command.h"

#include <gtest/gtest.h>

#include "plugins/updater/installer_launcher.h"

namespace velmio {
namespace {

// Each parameter pairs an argument with its expected quoted form.
class NsisQuoting : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(NsisQuoting, QuotesWhereTheInstallersParserNeedsIt) {
  EXPECT_EQ(quote_nsis_argument(GetParam().first), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Updater, NsisQuoting,
    testing::Values(std::pair<std::string, std::string>{"plain", "plain"},
                    std::pair<std::string, std::string>{"", R"("")"},
                    std::pair<std::string, std::string>{R"(C:\My Files\a.txt)",
                                                        R"("C:\My Files\a.txt")"},
                    std::pair<std::string, std::string>{"tab\there", "\"tab\there\""},
                    std::pair<std::string, std::string>{"/flag", R"("/flag")"},
                    std::pair<std::string, std::string>{"--x=1", "--x=1"},
                    std::pair<std::string, std::string>{R"(say"hi")", R"(say\"hi\")"},
                    std::pair<std::string, std::string>{R"(a\"b)", R"(a\\\"b)"},
                    std::pair<std::string, std::string>{R"(C:\dir\)", R"(C:\dir\)"},
                    std::pair<std::string, std::string>{R"(C:\my dir\)", R"("C:\my dir\\")"},
                    std::pair<std::string, std::string>{R"(a b\\)", R"("a b\\\\")"}));

// Uses the same pair form for the LAUNCHAPPARGS escaping.
class MsiEscaping : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(MsiEscaping, EscapesForTheLaunchArgumentsProperty) {
  EXPECT_EQ(escape_msi_property_argument(GetParam().first), GetParam().second);
}

// "/flag" stays bare here, unlike for NSIS. "x=a b" is wrapped whole because only a leading "-"
// keeps the name= part outside the quotes.
INSTANTIATE_TEST_SUITE_P(
    Updater, MsiEscaping,
    testing::Values(std::pair<std::string, std::string>{"", R"("""")"},
                    std::pair<std::string, std::string>{"plain", "plain"},
                    std::pair<std::string, std::string>{"/flag", "/flag"},
                    std::pair<std::string, std::string>{"two words", R"(""two words"")"},
                    std::pair<std::string, std::string>{R"(say"hi)", R"(""say""""hi"")"},
                    std::pair<std::string, std::string>{"--path=C:\\my dir",
                                                        R"(--path=""C:\my dir"")"},
                    std::pair<std::string, std::string>{"--a=b=c d", R"(--a=""b=c d"")"},
                    std::pair<std::string, std::string>{"x=a b", R"(""x=a b"")"}));

TEST(InstallerCommand, NsisInThisBuildsPassiveModeRelaunchesWithTheProgramsArguments) {
  InstallOptions options;
  // Default options mean Passive mode, relaunch on and both argument lists empty, so only switches
  // appear.
  const auto bare = nsis_command("C:\\Temp\\Velmio-1.2.0-installerAbC123.exe", options);
  EXPECT_EQ(bare.kind, InstallerKind::Nsis);
  EXPECT_EQ(bare.program, "C:\\Temp\\Velmio-1.2.0-installerAbC123.exe");
  EXPECT_EQ(bare.parameters, "/P /UPDATE /R /ARGS");

  // The empty argument shows as "" in parameters but stays empty in arguments.
  options.process_args = {"--open", "C:\\My Files\\x", ""};
  const auto with_args = nsis_command("setup.exe", options);
  EXPECT_EQ(with_args.parameters, R"(/P /UPDATE /R /ARGS --open "C:\My Files\x" "")");
  EXPECT_EQ(with_args.arguments, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--open",
                                                           "C:\\My Files\\x", ""}));
}

TEST(InstallerCommand, ModesSwitchesAndConfiguredArguments) {
  // The aggregate order is mode, installer arguments, process arguments, relaunch. The configured
  // /D=C:\Apps comes last and is not quoted.
  InstallOptions options{InstallMode::Quiet, {"/D=C:\\Apps"}, {"a b"}, true};
  EXPECT_EQ(nsis_command("s.exe", options).parameters, R"(/S /UPDATE /R /ARGS "a b" /D=C:\Apps)");
  options.mode = InstallMode::BasicUi;
  // BasicUi drops both the mode switch and /R but keeps /ARGS.
  EXPECT_EQ(nsis_command("s.exe", options).parameters, R"(/UPDATE /ARGS "a b" /D=C:\Apps)");
  options.relaunch = false;
  // Without relaunch, /ARGS and the process arguments go too.
  EXPECT_EQ(nsis_command("s.exe", options).parameters, R"(/UPDATE /D=C:\Apps)");

  InstallOptions msi{InstallMode::Passive, {"INSTALLLEVEL=3"}, {"--x", "a b"}, true};
  // The package path holds a space and is quoted, and the given system root yields the full
  // msiexec path.
  const auto command = msi_command("C:\\Users\\Jo Ann\\Temp\\v.msi", msi, "C:\\Windows");
  EXPECT_EQ(command.kind, InstallerKind::Msi);
  EXPECT_EQ(command.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(command.parameters,
            R"(/i "C:\Users\Jo Ann\Temp\v.msi" /passive /promptrestart INSTALLLEVEL=3 )"
            R"(AUTOLAUNCHAPP=True LAUNCHAPPARGS="--x ""a b""")");
  msi.mode = InstallMode::Quiet;
  msi.process_args = {};
  // Without a system root, the bare program name is used.
  EXPECT_EQ(msi_command("v.msi", msi, std::nullopt).program, "msiexec.exe");
  EXPECT_EQ(
      msi_command("v.msi", msi, std::nullopt).parameters,
      R"(/i "v.msi" /quiet /promptrestart INSTALLLEVEL=3 AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
  msi.mode = InstallMode::BasicUi;
  msi.relaunch = false;
  // Without relaunch neither property is added, and basicUi's switch is /qb+.
  EXPECT_EQ(msi_command("v.msi", msi, std::nullopt).parameters,
            R"(/i "v.msi" /qb+ /promptrestart INSTALLLEVEL=3)");
}

TEST(InstallerLaunch, ShellExecuteFailuresAreNamed) {
  // Marks each system text with its code, so the cases can show which results take the system's
  // wording.
  const auto system_text = [](int code) { return "system message " + std::to_string(code); };
  // Pairs each result code with its expected text: some have wording of their own, several share
  // one, some take the system text, and the rest name ShellExecuteW and the code.
  const std::vector<std::pair<std::intptr_t, std::string>> cases = {
      {0, "the system is out of memory or resources"},
      {2, "system message 2"},
      {3, "system message 3"},
      {5, "system message 5"},
      {8, "system message 8"},
      {11, "system message 11"},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {29, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {4, "ShellExecuteW failed with code 4"},
      {12, "ShellExecuteW failed with code 12"},
  };
  for (const auto& [result, text] : cases) {
    EXPECT_EQ(shell_execute_failure(result, system_text), text) << result;
  }
}

}  // namespace
}  // namespace velmio
