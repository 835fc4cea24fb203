/*
 * Windows versions of the process queries, built on Win32 calls that fill caller buffers. Each
 * buffer starts around MAX_PATH and grows until the call reports that the result fit.
 * Wide-character APIs are used throughout, and text is converted to UTF-8 with win32::utf8.
 * Ownership is decided by comparing a file's owner SID with the user SID in the process token.
 */
#include <windows.h>
// After windows.h, whose types they use.
#include <aclapi.h>
#include <shellapi.h>

#include <string>
#include <system_error>
#include <vector>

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
    // A result equal to the buffer size means the name was truncated, so the buffer doubles and
    // the call repeats.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  program.executable = std::filesystem::path(path);

  int count = 0;
  // Index 0 is the program path and is skipped. If parsing fails, the arguments stay empty and no
  // error is returned.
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
    // A length below the buffer size is the path's length without its NUL; otherwise it is the
    // size the call needs.
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(length + 1);  // the size it needs, with its terminating NUL
  }
}

bool owned_by_this_user(const std::filesystem::path& path) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  // The first call only asks for the buffer size; a zero size leaves have_user false.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  const bool have_user =
      size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!have_user) return false;

  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // owner points into descriptor, so the comparison must happen before LocalFree.
  const bool same = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) != 0;
  LocalFree(descriptor);
  return same;
}

std::optional<std::string> system_root() {
  // The wide form: the narrow one is in the ANSI code page, not UTF-8.
  std::wstring root(MAX_PATH + 1, L'\0');
  for (;;) {
    // The error is cleared first so a zero return can be told apart: not found means unset, and
    // anything else is treated as set and empty.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(L"SYSTEMROOT", root.data(), static_cast<DWORD>(root.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, and empty
    }
    // On success the length excludes the NUL and is below the buffer size; otherwise it is the
    // size needed, and the loop grows the buffer.
    if (length < root.size()) return win32::utf8(root.c_str());
    root.resize(length);  // the size it needs, with its terminating NUL
  }
}

}  // namespace velmio
