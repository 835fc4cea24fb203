#include "framework/download_name.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

namespace skiff {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string suggested;
  std::string expected;
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.suggested);
}

class SafeDownloadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeDownloadName, IsOneVisibleNameOfPrintableText) {
  EXPECT_EQ(safe_download_name(GetParam().suggested), GetParam().expected);
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeDownloadName,
    ::testing::Values(
        NameCase{"report.pdf", "report.pdf"},
        NameCase{"Übersicht 2024.xlsx", "Übersicht 2024.xlsx"},
        // Separators of either platform: never a path.
        NameCase{"/etc/passwd", "_etc_passwd"}, NameCase{"..\\..\\boot.ini", "_.._boot.ini"},
        NameCase{"../../.bashrc", "_.._.bashrc"},
        // Never hidden, never a name that means a folder.
        NameCase{".bashrc", "bashrc"}, NameCase{" . .profile", "profile"},
        NameCase{"..", "download"}, NameCase{".", "download"}, NameCase{"", "download"},
        NameCase{"   ", "download"}, NameCase{"notes.txt  ", "notes.txt"},
        // Control characters (C0, DEL, C1 and NUL) and broken UTF-8.
        NameCase{"a\nb\tc\x7F", "a_b_c_"}, NameCase{std::string("x\0y", 3), "x_y"},
        NameCase{"\xC2\x85mail", "_mail"},
        NameCase{"a\xFF"
                 "b",
                 "a\xEF\xBF\xBD"
                 "b"},
        // Long names are cut between characters and keep a short extension.
        NameCase{repeated("a", 300) + ".pdf", repeated("a", 196) + ".pdf"},
        NameCase{repeated("\xC3\xA9", 150) + ".txt", repeated("\xC3\xA9", 98) + ".txt"},
        NameCase{repeated("\xE2\x82\xAC", 100), repeated("\xE2\x82\xAC", 66)},
        NameCase{"a." + repeated("b", 300), "a." + repeated("b", 198)},
        // Windows' device names, in any case, with an extension and with spaces before it.
        NameCase{"CON", "_CON"}, NameCase{"con.txt", "_con.txt"}, NameCase{"NUL", "_NUL"},
        NameCase{"prn.tar.gz", "_prn.tar.gz"}, NameCase{"Aux .log", "_Aux .log"},
        NameCase{"COM1", "_COM1"}, NameCase{"LPT9.txt", "_LPT9.txt"},
        NameCase{"com\xC2\xB9.txt", "_com\xC2\xB9.txt"}, NameCase{"LPT\xC2\xB3", "_LPT\xC2\xB3"},
        NameCase{"CONIN$", "_CONIN$"}, NameCase{"conout$.txt", "_conout$.txt"},
        NameCase{"CON.", "_CON"}, NameCase{"NUL:", "NUL_"}, NameCase{"CONSOLE.txt", "CONSOLE.txt"},
        NameCase{"COM0", "COM0"}, NameCase{"COM10", "COM10"},
        NameCase{"LPT\xC2\xB4", "LPT\xC2\xB4"}, NameCase{"my con.txt", "my con.txt"},
        // A reserved name at the longest keeps within it.
        NameCase{"con." + repeated("b", 300), "_con." + repeated("b", 195)},
        // Characters Windows refuses: an alternate data stream, a drive, wildcards, quotes.
        NameCase{"a:b", "a_b"}, NameCase{"file.txt::$DATA", "file.txt__$DATA"},
        NameCase{"<x>|\"y\"?*.txt", "_x___y___.txt"},
        // Bidirectional controls, which make "\u202Egpj.exe" show as "exe.jpg".
        NameCase{"\xE2\x80\xAEgpj.exe", "_gpj.exe"},
        NameCase{"a\xE2\x80\x8E\xE2\x80\x8F"
                 "b\xE2\x80\xAA\xE2\x80\xAD"
                 "c\xE2\x81\xA6\xE2\x81\xA9"
                 "d",
                 "a__b__c__d"},
        // U+061C, the Arabic letter mark, is one too.
        NameCase{"a\xD8\x9C"
                 "b.txt",
                 "a_b.txt"},
        // Not bidirectional controls: U+200D (a joiner), U+2070 (superscript zero) and U+061B
        // (the Arabic semicolon).
        NameCase{"a\xE2\x80\x8D"
                 "b\xE2\x81\xB0"
                 "c\xD8\x9B",
                 "a\xE2\x80\x8D"
                 "b\xE2\x81\xB0"
                 "c\xD8\x9B"},
        // Trailing dots and spaces go, also where the cut leaves them.
        NameCase{"report.pdf.", "report.pdf"}, NameCase{"notes. . .", "notes"},
        NameCase{repeated("a", 199) + " " + repeated("b", 10), repeated("a", 199)},
        NameCase{repeated("a", 198) + " ." + repeated("b", 40), repeated("a", 198)},
        // A cut inside a character goes back to its start, before the space that then trails.
        NameCase{repeated("\xC3\xA9", 99) + " " + repeated("\xC3\xA9", 10),
                 repeated("\xC3\xA9", 99)}));

TEST(NumberedDownloadName, NumbersBeforeTheExtension) {
  EXPECT_EQ(numbered_download_name("report.pdf", 0), "report.pdf");
  EXPECT_EQ(numbered_download_name("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(numbered_download_name("README", 2), "README (2)");
  EXPECT_EQ(numbered_download_name("backup.tar.gz", 12), "backup.tar (12).gz");
}

class DownloadFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "downloads-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path root_;
};

TEST_F(DownloadFolder, NeverNamesAnExistingFileAndCreatesTheFolder) {
  const fs::path folder = root_ / "home" / "Downloads";
  auto first = choose_download_path(folder, "../notes.txt", {});
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(*first, folder / "_notes.txt");

  write(*first, "kept");
  fs::create_symlink(root_ / "nowhere", folder / "_notes (1).txt");  // dangling
  const std::set<fs::path> running = {folder / "_notes (2).txt"};
  auto next = choose_download_path(folder, "../notes.txt", running);
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ(*next, folder / "_notes (3).txt");
  // Choosing writes nothing but the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(DownloadFolder, FailsWhenTheFolderCannotBeMade) {
  write(root_ / "file", "not a folder");
  auto chosen = choose_download_path(root_ / "file" / "Downloads", "a.txt", {});
  ASSERT_FALSE(chosen.has_value());
  EXPECT_NE(chosen.error().message.find("cannot create the downloads folder"), std::string::npos);
}

}  // namespace
}  // namespace skiff
