/*
 * Starts a staged installer on Windows through ShellExecuteW with the "open" verb, passing the
 * command's program and its prebuilt parameter string converted to UTF-16. A result above 32
 * counts as started. Any other result becomes text through shell_execute_failure, with
 * system_message supplying the system's wording for results that are error codes.
 */
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <string>

#include "plugins/updater/installer_launcher.h"
#include "plugins/updater/win32_text.h"

namespace velmio {
namespace {

// The system's message for an error code, without its line break.
std::string system_message(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  // When the system has no text for the code, this gives the same numbered sentence as the default
  // case of shell_execute_failure.
  if (length == 0 || !buffer) return "ShellExecuteW failed with code " + std::to_string(code);
  std::string text = win32::utf8(std::wstring_view(buffer, length));
  LocalFree(buffer);
  // Trailing CR, LF and spaces are trimmed one by one, so "Access is denied.\r\n" ends as "Access
  // is denied.".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

class ShellExecuteLauncher final : public InstallerLauncher {
 public:
  Result<void> launch(const InstallerCommand& command) override {
    const std::wstring program = win32::wide(command.program);
    const std::wstring parameters = win32::wide(command.parameters);
    const HINSTANCE started =
        ShellExecuteW(nullptr, L"open", program.c_str(), parameters.c_str(), nullptr, SW_SHOW);
    const auto result = reinterpret_cast<INT_PTR>(started);
    if (result > 32) return success();
    return Error{shell_execute_failure(result, system_message)};
  }
};

}  // namespace

std::unique_ptr<InstallerLauncher> platform_installer_launcher() {
  return std::make_unique<ShellExecuteLauncher>();
}

}  // namespace velmio
