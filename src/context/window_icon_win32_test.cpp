// The default window icon through the system's calls, from this test program's own icon
// resource 32512: the product's icons/icon.ico, compiled in as the shipped executable has it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "context/window_icon.h"

namespace velmio {
namespace {

// The icon image of `size` pixels square in resource 32512, as the icon file stores it: a
// bitmap header, bottom-up blue-green-red-alpha rows, then the mask.
std::span<const std::uint8_t> icon_image(std::uint32_t size) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
  if (!group) return {};
  const auto* directory =
      static_cast<const std::uint8_t*>(LockResource(LoadResource(module, group)));
  std::uint16_t count = 0;
  std::memcpy(&count, directory + 4, 2);
  // Entries of 14 bytes: width, height (0 meaning 256), colours, reserved, planes, bits,
  // size, then the icon's resource identifier.
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = directory + 6 + 14 * i;
    const std::uint32_t width = entry[0] == 0 ? 256 : entry[0];
    if (width != size) continue;
    std::uint16_t id = 0;
    std::memcpy(&id, entry + 12, 2);
    HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(id), RT_ICON);
    if (!image) return {};
    return {static_cast<const std::uint8_t*>(LockResource(LoadResource(module, image))),
            SizeofResource(module, image)};
  }
  return {};
}

TEST(WindowIconResource, LoadsAtTheSystemSizeWithTheIconFilesPixels) {
  const auto loader = platform_icon_loader();
  const std::uint32_t size = icon_dimension(GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(size, icon_dimension(loader->large_icon_width()));
  EXPECT_EQ(icon_dimension(GetSystemMetrics(SM_CYICON)),
            icon_dimension(loader->large_icon_height()));

  const auto icon = load_default_window_icon(*loader);
  ASSERT_TRUE(icon) << icon.error().message;
  ASSERT_EQ(icon->width, size);
  ASSERT_EQ(icon->height, icon_dimension(GetSystemMetrics(SM_CYICON)));
  ASSERT_EQ(icon->rgba.size(), std::size_t{size} * icon->height * 4);

  // The file holds an image of exactly this size with alpha: its pixels come out unchanged but
  // for the order of the channels and of the rows.
  const auto image = icon_image(size);
  ASSERT_GE(image.size(), 40 + std::size_t{size} * size * 4) << "no " << size << " px image";
  std::uint16_t bits = 0;
  std::memcpy(&bits, image.data() + 14, 2);
  ASSERT_EQ(bits, 32);
  const std::uint8_t* rows = image.data() + 40;
  std::vector<std::uint8_t> expected;
  for (std::uint32_t y = 0; y < size; ++y) {
    const std::uint8_t* row = rows + std::size_t{size - 1 - y} * size * 4;
    for (std::uint32_t x = 0; x < size; ++x) {
      const std::uint8_t* p = row + std::size_t{x} * 4;
      expected.insert(expected.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  EXPECT_EQ(icon->rgba, expected);
}

// What a probe program wrote about its own default window icon.
struct ProbeOutcome {
  std::string head;  // "icon <width> <height>" or "error"
  std::string rest;  // the pixels, or the error text
};

ProbeOutcome run_probe(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::filesystem::path folder =
      std::filesystem::path(std::wstring(self, length)).parent_path();
  const std::filesystem::path output =
      folder / (std::wstring(name) + L"-" + std::to_wstring(GetCurrentProcessId()) + L".out");
  std::wstring command_line =
      L"\"" + (folder / name).wstring() + L"\" \"" + output.wstring() + L"\"";

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start the probe (error " << GetLastError() << ")";
    return {};
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(status, 0u);

  std::ifstream in(output, std::ios::binary);
  ProbeOutcome outcome;
  std::getline(in, outcome.head);
  outcome.rest.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  in.close();
  std::filesystem::remove(output);
  return outcome;
}

TEST(WindowIconResource, AnIconWithoutAlphaTakesItsTransparencyFromTheMask) {
  const ProbeOutcome outcome = run_probe(L"velmio-icon-probe-opaque.exe");
  ASSERT_EQ(outcome.head, "icon 32 32") << outcome.rest;
  ASSERT_EQ(outcome.rest.size(), 32u * 32u * 4u);
  // The probe's icon: transparent (mask set) in the top half, opaque below; its colour
  // (R 0x30, G 0x20, B 0x10) on the left and (0x60, 0x50, 0x40) on the right.
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(outcome.rest.data()) + (y * 32 + x) * 4;
      const std::vector<std::uint8_t> expected = x < 16
                                                     ? std::vector<std::uint8_t>{0x30, 0x20, 0x10}
                                                     : std::vector<std::uint8_t>{0x60, 0x50, 0x40};
      ASSERT_EQ(std::vector<std::uint8_t>(p, p + 3), expected) << x << "," << y;
      ASSERT_EQ(p[3], y < 16 ? 0 : 255) << x << "," << y;
    }
  }
}

TEST(WindowIconResource, AProgramWithoutTheResourceHasNoIconAndTheWarningSaysWhy) {
  const ProbeOutcome outcome = run_probe(L"velmio-icon-probe-none.exe");
  ASSERT_EQ(outcome.head, "error");
  EXPECT_TRUE(outcome.rest.starts_with(kIconLoadWarning)) << outcome.rest;
  EXPECT_GT(outcome.rest.size(), kIconLoadWarning.size()) << "the cause follows";
}

}  // namespace
}  // namespace velmio
