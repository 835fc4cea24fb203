// A stand-in for an installer: it records the command line it was started with, so that tests
// can see exactly what the launcher handed over. It writes to the file named by
// VELMIO_STAND_IN_RECORD: the whole command line, then its own path and each argument after the
// program as the running program reads them (the system's parser), one a line, all UTF-8. The
// file appears whole (written aside and renamed), so a test may wait for it to exist.
#include <windows.h>

#include <string>

#include "plugins/updater/running_program.h"
#include "plugins/updater/win32_text.h"

namespace {

bool write_all(const std::wstring& path, const std::string& text) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size();
  return CloseHandle(file) && ok;
}

}  // namespace

int main() {
  wchar_t record[MAX_PATH * 2];
  const DWORD length = GetEnvironmentVariableW(L"VELMIO_STAND_IN_RECORD", record, MAX_PATH * 2);
  if (length == 0 || length >= MAX_PATH * 2) return 2;

  auto program = velmio::running_program();
  if (!program) return 3;
  const std::u8string path = program->executable.u8string();
  std::string text =
      velmio::win32::utf8(GetCommandLineW()) + "\n" + std::string(path.begin(), path.end()) + "\n";
  for (const auto& argument : program->arguments) text += argument + "\n";

  const std::wstring final_path(record, length);
  const std::wstring part = final_path + L".part";
  if (!write_all(part, text)) return 4;
  return MoveFileExW(part.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
