/*
 * Tests the updater's package handling against real files in a temporary folder that each test
 * owns. They cover recognise_package on leading bytes, ZipArchive::open and read on built
 * archives, StagingDirectory, stage_package, remove_earlier_staging and owned_by_this_user.
 * Archives come from make_zip, which writes an archive file and returns its bytes. The checks call
 * POSIX functions such as stat, chown and geteuid, so the suite needs a POSIX system.
 */
#include "plugins/updater/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plugins/updater/package_format.h"
#include "plugins/updater/running_program.h"
#include "plugins/updater/testing/test_tools.h"
#include "plugins/updater/testing/zip_maker.h"
#include "plugins/updater/zip_archive.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using testing_support::make_zip;
using testing_support::TempDirectory;
using testing_support::ZipEntrySpec;

// Lets byte cases be written as int literals inside braces without narrowing errors. Each value
// keeps only its low eight bits.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Each case pairs leading bytes with the expected format, or with none. Most refused cases are
// proper prefixes of accepted ones, so recognition must demand the whole signature, and every
// refusal must carry the same message.
TEST(PackageFormat, IsToldByTheFirstBytes) {
  const std::vector<std::pair<std::vector<std::uint8_t>, std::optional<PackageFormat>>> cases = {
      {bytes({0x50, 0x4B, 0x03, 0x04, 0}), PackageFormat::Zip},
      {bytes({0x50, 0x4B, 0x05, 0x06}), PackageFormat::Zip},
      {bytes({0x50, 0x4B, 0x07, 0x08}), PackageFormat::Zip},
      {bytes({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}), PackageFormat::Zip},
      {bytes({0x4D, 0x5A}), PackageFormat::NsisInstaller},
      {bytes({0x4D, 0x5A, 0x90, 0x00}), PackageFormat::NsisInstaller},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0}), PackageFormat::MsiPackage},
      {bytes({}), std::nullopt},
      {bytes({0x4D}), std::nullopt},
      {bytes({0x50, 0x4B, 0x03}), std::nullopt},
      {bytes({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B}), std::nullopt},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}), std::nullopt},
      {bytes({0x7F, 'E', 'L', 'F'}), std::nullopt},
  };
  for (const auto& [package, expected] : cases) {
    auto format = recognise_package(package);
    if (expected) {
      // ASSERT ends the test at the first wrong case and prints its bytes, before *format or
      // error() is read.
      ASSERT_TRUE(format) << testing::PrintToString(package);
      EXPECT_EQ(*format, *expected);
    } else {
      ASSERT_FALSE(format) << testing::PrintToString(package);
      EXPECT_EQ(format.error().message, "invalid updater binary format");
    }
  }
}

// Each case builds a one-entry archive and opens it. An expected error only has to appear within
// the message, while two cases spell out the whole sentence, including the entry's name in
// backquotes. "a..b/c.." shows that ".." only counts as a whole component, and the backslash case
// shows that backslashes count as separators too.
TEST(ZipArchive, EntriesThatWouldLeaveTheFolderAreRefused) {
  TempDirectory dir;
  struct Case {
    ZipEntrySpec entry;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {{"setup.exe", "MZ", {}}, ""},
      {{"docs/readme.txt", "text", {}}, ""},
      {{"docs/", "", {}}, ""},
      {{"a..b/c..", "x", {}}, ""},
      {{"../setup.exe", "MZ", {}},
       "the archive entry `../setup.exe` is refused: its path leaves "
       "the folder it is extracted to"},
      {{"docs/../../x", "x", {}}, "its path leaves the folder it is extracted to"},
      {{"docs\\..\\..\\x", "x", {}}, "its path leaves the folder it is extracted to"},
      {{"/etc/velmio", "x", {}}, "its path is absolute"},
      {{"\\Windows\\x.dll", "x", {}}, "its path is absolute"},
      {{"C:/Windows/x.dll", "x", {}}, "its path names a drive"},
      {{"docs/c:x", "x", {}}, "its path names a drive"},
      {{"link.exe", "/usr/bin/true", 0120777},
       "the archive entry `link.exe` is refused: it is a "
       "link or special file"},
      {{"fifo", "", 0010644}, "it is a link or special file"},
      {{"run.sh", "#!/bin/sh", 0100755}, ""},
  };
  for (const auto& c : cases) {
    const auto zip = make_zip(dir / "case.zip", {c.entry});
    auto archive = ZipArchive::open(zip);
    if (c.error.empty()) {
      // gtest evaluates the streamed message only when the expectation fails, so error() is read
      // only when open did fail.
      EXPECT_TRUE(archive) << c.entry.name << ": " << archive.error().message;
    } else {
      ASSERT_FALSE(archive) << c.entry.name;
      EXPECT_NE(archive.error().message.find(c.error), std::string::npos)
          << archive.error().message;
    }
  }
}

// Checks two kinds of damage. An archive cut to 40 bytes must fail to open. A stored entry with
// one changed byte must open, but fail when read.
TEST(ZipArchive, DamagedArchivesGiveTheReadersText) {
  TempDirectory dir;
  auto zip = make_zip(dir / "a.zip", {{"setup.exe", std::string(5000, 'M'), {}}});
  const std::vector<std::uint8_t> cut(zip.begin(), zip.begin() + 40);
  EXPECT_FALSE(ZipArchive::open(cut));

  // A flipped byte inside the stored data fails the checksum while reading.
  auto stored = make_zip(dir / "b.zip", {{"a.txt", "some text that is stored", {}}});
  const std::string text = "some text";
  auto at = std::search(stored.begin(), stored.end(), text.begin(), text.end());
  // If the text is not stored as-is in the archive, the second check is skipped rather than
  // failed.
  if (at != stored.end()) {
    *at ^= 0x20;
    auto archive = ZipArchive::open(stored);
    ASSERT_TRUE(archive) << archive.error().message;
    // The callback discards the data; only the result of read matters.
    auto read = archive->read(archive->entries().front(),
                              [](std::span<const std::uint8_t>) { return success(); });
    EXPECT_FALSE(read);
  }
}

class Staging : public testing::Test {
 protected:
  TempDirectory temp;
};

// Two directories made with the same prefix must differ, each be the prefix plus six characters,
// and have mode 0700. When the scope ends, the unkept one is removed and the kept one is the only
// entry left in the folder.
TEST_F(Staging, TheDirectoryIsPrivateRandomlyNamedAndGoneUnlessKept) {
  fs::path first_path;
  {
    auto first = StagingDirectory::create(temp.path(), "Velmio-1.2.0-updater-");
    ASSERT_TRUE(first) << first.error().message;
    auto second = StagingDirectory::create(temp.path(), "Velmio-1.2.0-updater-");
    ASSERT_TRUE(second);
    first_path = first->path();
    const std::string name = first_path.filename().string();
    ASSERT_EQ(name.size(), std::string("Velmio-1.2.0-updater-").size() + 6) << name;
    EXPECT_TRUE(name.starts_with("Velmio-1.2.0-updater-"));
    EXPECT_NE(first->path(), second->path());
    // The mode is read as the system stores it. Masking with 0777 drops the type bits, so only the
    // permission bits are compared.
    struct stat info {};
    ASSERT_EQ(stat(first_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    second->keep();
  }
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

// The length check sets the random part at six characters, placed between "Velmio-1.2.0-installer"
// and ".exe". The written file must hold exactly the given bytes.
TEST_F(Staging, AnInstallerIsWrittenAsOneFileNamedForTheRelease) {
  const auto exe = bytes({0x4D, 0x5A, 1, 2, 3});
  auto staged = stage_package(exe, PackageFormat::NsisInstaller, temp.path(), "Velmio", "1.2.0");
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_EQ(staged->kind, InstallerKind::Nsis);
  const std::string name = staged->path.filename().string();
  EXPECT_TRUE(name.starts_with("Velmio-1.2.0-installer")) << name;
  EXPECT_TRUE(name.ends_with(".exe")) << name;
  EXPECT_EQ(name.size(), std::string("Velmio-1.2.0-installer.exe").size() + 6);
  EXPECT_EQ(testing_support::read_binary_file(staged->path), exe);

  // Two bytes are enough here: the kind is taken from `format`, and the bytes are written as
  // given.
  auto msi =
      stage_package(bytes({0xD0, 0xCF}), PackageFormat::MsiPackage, temp.path(), "Velmio", "1.2.0");
  ASSERT_TRUE(msi);
  EXPECT_EQ(msi->kind, InstallerKind::Msi);
  EXPECT_TRUE(msi->path.filename().string().ends_with(".msi"));

  // A missing target folder must pass the system's message through unchanged.
  auto unwritable =
      stage_package(exe, PackageFormat::NsisInstaller, temp / "missing", "Velmio", "1.2.0");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().message, "No such file or directory");
}

// Entries that must not be chosen come first: a nested .msi, an upper-case extension and a bare
// ".exe". Then comes the real installer, and after it an .msi that loses only because it comes
// later. Every entry is still extracted.
TEST_F(Staging, AnArchiveIsExtractedWholeAndItsFirstTopLevelInstallerUsed) {
  const auto zip = make_zip(temp / "p.zip", {{"docs/", "", {}},
                                             {"docs/inner.msi", "nested", {}},
                                             {"README.EXE", "upper-case extension", {}},
                                             {".exe", "no stem", {}},
                                             {"Velmio_1.2.0_x64-setup.exe", "MZ setup", {}},
                                             {"Velmio_1.2.0_x64.msi", "msi", {}}});
  const fs::path out = temp / "out";
  fs::create_directory(out);
  auto staged = stage_package(zip, PackageFormat::Zip, out, "Velmio", "1.2.0");
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_EQ(staged->kind, InstallerKind::Nsis);
  EXPECT_EQ(staged->path, out / "Velmio_1.2.0_x64-setup.exe");
  EXPECT_EQ(testing_support::read_text_file(out / "docs" / "inner.msi"), "nested");
  EXPECT_EQ(testing_support::read_text_file(out / "Velmio_1.2.0_x64.msi"), "msi");

  // An archive whose only installer is nested gives the not-found error.
  const auto no_installer =
      make_zip(temp / "q.zip", {{"docs/setup.exe", "nested only", {}}, {"notes.txt", "", {}}});
  const fs::path out2 = temp / "out2";
  fs::create_directory(out2);
  auto missing = stage_package(no_installer, PackageFormat::Zip, out2, "Velmio", "1.2.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "binary for the current target not found in the archive");

  // The first four bytes match a case that the format test accepts as a zip, but nothing follows
  // them. Opening must fail with some message, which comes from ZipArchive.
  auto unreadable = stage_package(bytes({0x50, 0x4B, 0x03, 0x04, 0, 0}), PackageFormat::Zip, out2,
                                  "Velmio", "1.2.0");
  ASSERT_FALSE(unreadable);
  EXPECT_FALSE(unreadable.error().message.empty());
}

// Sixteen entries: three valid directories to remove; names off by length, separator, version,
// infix, case or app name; a file, a link and a foreign directory with valid names; and the folder
// holding the running program. Only the first three may go.
TEST_F(Staging, EarlierStagingOfThisProgramIsRemovedAndNothingElse) {
  // Its six trailing characters, "InUse1", pass the name check, so only the in-use check keeps it.
  const fs::path in_use = temp / "Velmio-1.2.0-updater-InUse1";
  struct Entry {
    std::string name;
    enum Kind { Directory, File, Link, ForeignDirectory } kind;
    bool removed;
  };
  const std::vector<Entry> entries = {
      {"Velmio-1.2.0-updater-AbC123", Entry::Directory, true},
      {"Velmio-1.2.0-beta.1+b.2-updater-x9Y8z7", Entry::Directory, true},
      {"Velmio-0.0.1-updater-000000", Entry::Directory, true},
      {"Velmio-1.2.0-updater-AbC12", Entry::Directory, false},
      {"Velmio-1.2.0-updater-AbC1234", Entry::Directory, false},
      {"Velmio-1.2.0-updater-AbC-12", Entry::Directory, false},
      {"Velmio-1.2-updater-AbC123", Entry::Directory, false},
      {"Velmio--updater-AbC123", Entry::Directory, false},
      {"Velmio-1.2.0-installer-AbC123", Entry::Directory, false},
      {"Velmio1.2.0-updater-AbC123", Entry::Directory, false},
      {"velmio-1.2.0-updater-AbC123", Entry::Directory, false},
      {"Other-1.2.0-updater-AbC123", Entry::Directory, false},
      {"Velmio-1.2.0-updater-FiLe01", Entry::File, false},
      {"Velmio-1.2.0-updater-LiNk01", Entry::Link, false},
      {"Velmio-1.2.0-updater-NoTmE1", Entry::ForeignDirectory, false},
      {in_use.filename().string(), Entry::Directory, false},
  };
  // The link entry points here. If removal followed the link, "keep" would vanish.
  const fs::path outside = temp / "outside";
  fs::create_directory(outside);
  testing_support::write_file(outside / "keep", "kept");
  for (const auto& entry : entries) {
    const fs::path path = temp / entry.name;
    switch (entry.kind) {
      case Entry::File:
        testing_support::write_file(path, "a file");
        break;
      case Entry::Link:
        fs::create_directory_symlink(outside, path);
        break;
      case Entry::Directory:
      case Entry::ForeignDirectory:
        // Each directory holds a subfolder with a file, so a removal that is not recursive would
        // fail.
        fs::create_directories(path / "sub");
        testing_support::write_file(path / "sub" / "setup.exe", "MZ");
        break;
    }
  }
  testing_support::write_file(in_use / "velmio", "the running program");

  // Only the superuser can give a folder away, so the check says so of this one; whether the real
  // check reads the owner is shown below.
  remove_earlier_staging(temp.path(), "Velmio", in_use / "velmio", [](const fs::path& path) {
    // Every other path still goes through the real check, so that check is exercised too.
    return path.filename() != "Velmio-1.2.0-updater-NoTmE1" && owned_by_this_user(path);
  });

  for (const auto& entry : entries) {
    // symlink_status judges a link by itself, so a link left in place counts as present even when
    // its target is gone.
    EXPECT_EQ(!fs::exists(fs::symlink_status(temp / entry.name)), entry.removed) << entry.name;
  }
  EXPECT_TRUE(fs::exists(outside / "keep"));
  // A folder that is not there is no failure.
  remove_earlier_staging(temp / "missing", "Velmio", in_use / "velmio");
}

// Each path is relative to the test's folder and is joined to it in the test.
struct InUseCase {
  std::string name;
  std::string parent;      // the folder cleaned up, below the test's folder
  std::string executable;  // the running program's path as the system gives it, below it too
};

// A failing case prints its executable path instead of raw bytes.
void PrintTo(const InUseCase& c, std::ostream* out) { *out << c.executable; }

class StagingInUse : public testing::TestWithParam<InUseCase> {
 protected:
  TempDirectory temp;
};

// The folder the program runs from is kept however deep the program lies in it and whichever way
// either path is reached; a comparison with the program's parent folder would remove it.
TEST_P(StagingInUse, TheFolderThatHoldsTheRunningProgramIsKept) {
  const auto& [name, parent, executable] = GetParam();
  const fs::path real = temp / "real";
  const fs::path in_use = real / "Velmio-1.2.0-updater-InUse1";
  const fs::path earlier = real / "Velmio-1.2.0-updater-AbC123";
  fs::create_directories(in_use / "bin");
  fs::create_directories(earlier);
  testing_support::write_file(in_use / "velmio", "the running program");
  testing_support::write_file(in_use / "bin" / "velmio", "the running program");
  // One link reaches the parent folder and one reaches the in-use folder, so either path can be
  // spelled a second way.
  fs::create_directory_symlink(real, temp / "link-to-real");
  fs::create_directory_symlink(in_use, temp / "current");

  // The six cases vary how the parent and the executable path are spelled. In each one, the in-use
  // folder and both of its files must survive while the sibling directory is removed.
  remove_earlier_staging(temp / parent, "Velmio", temp / executable);

  EXPECT_TRUE(fs::exists(in_use / "velmio"));
  EXPECT_TRUE(fs::exists(in_use / "bin" / "velmio"));
  EXPECT_FALSE(fs::exists(earlier));
}

// The last argument names each instance after its `name` field, for example
// Staging/StagingInUse.TheFolderThatHoldsTheRunningProgramIsKept/DirectlyInside.
INSTANTIATE_TEST_SUITE_P(
    Staging, StagingInUse,
    testing::Values(InUseCase{"DirectlyInside", "real", "real/Velmio-1.2.0-updater-InUse1/velmio"},
                    InUseCase{"InAFolderBelow", "real",
                              "real/Velmio-1.2.0-updater-InUse1/bin/velmio"},
                    InUseCase{"ThroughALinkToTheFolder", "real", "current/velmio"},
                    InUseCase{"ThroughALinkToTheFolderAndBelow", "real", "current/bin/velmio"},
                    InUseCase{"CleanedUpThroughALinkToItsParent", "link-to-real",
                              "real/Velmio-1.2.0-updater-InUse1/velmio"},
                    InUseCase{"WithAStepBackInItsPath", "real",
                              "real/Velmio-1.2.0-updater-InUse1/bin/../velmio"}),
    [](const testing::TestParamInfo<InUseCase>& info) { return info.param.name; });

// Ownership is read from the path itself: a missing path is not owned, and a link this user made
// is owned even when it points at another user's path.
TEST_F(Staging, OwnershipIsToldOfThePathItself) {
  const fs::path mine = temp / "mine";
  testing_support::write_file(mine, "x");
  EXPECT_TRUE(owned_by_this_user(mine));
  EXPECT_FALSE(owned_by_this_user(temp / "missing"));

  // A path of another user: one given away where this process may do that, else the root folder,
  // which the superuser owns.
  fs::path foreign = "/";
  if (geteuid() == 0) {
    foreign = temp / "given-away";
    testing_support::write_file(foreign, "x");
    // chown to another owner needs the superuser; the ids only have to differ from those of this
    // process.
    ASSERT_EQ(chown(foreign.c_str(), 4321, 4321), 0);
  }
  EXPECT_FALSE(owned_by_this_user(foreign));

  // A link of this user's counts as this user's, wherever it points.
  fs::create_symlink(foreign, temp / "link-to-foreign");
  EXPECT_TRUE(owned_by_this_user(temp / "link-to-foreign"));
}

}  // namespace
}  // namespace velmio
