#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <string>
#include <system_error>

#include "plugins/updater/running_program.h"

namespace velmio {
namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

}  // namespace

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
    for (int i = 1; i < count; ++i) program.arguments.push_back(utf8(arguments[i]));
    LocalFree(arguments);
  }
  return program;
}

}  // namespace velmio
