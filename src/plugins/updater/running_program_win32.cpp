#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <string>
#include <system_error>

#include "plugins/updater/running_program.h"
#include "plugins/updater/win32_text.h"

namespace velmio {

Result<RunningProgram> running_program() {
  RunningProgram program;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return Error{std::system_category().message(static_cast<int>(GetLastError()))};
    }
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  program.executable = std::filesystem::path(path);

  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments) {
    for (int i = 1; i < count; ++i) program.arguments.push_back(win32::utf8(arguments[i]));
    LocalFree(arguments);
  }
  return program;
}

Result<std::filesystem::path> system_temp_directory() {
  std::wstring path(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (length == 0) {
      return Error{std::system_category().message(static_cast<int>(GetLastError()))};
    }
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(length + 1);  // the size it needs, with its terminating NUL
  }
}

std::optional<std::string> system_root() {
  // The wide form: the narrow one is in the ANSI code page, not UTF-8.
  std::wstring root(MAX_PATH + 1, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(L"SYSTEMROOT", root.data(), static_cast<DWORD>(root.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, and empty
    }
    if (length < root.size()) return win32::utf8(root.c_str());
    root.resize(length);  // the size it needs, with its terminating NUL
  }
}

}  // namespace velmio
