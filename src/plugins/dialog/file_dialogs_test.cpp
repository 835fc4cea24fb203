/*
 * Checks option parsing, the refusal of malformed options, and the mapping from the chooser's
 * result to the page's answer, all without opening a chooser.
 */
#include "plugins/dialog/file_dialogs.h"

#include <gtest/gtest.h>

#include <tuple>

namespace velmio {
namespace {

TEST(FileDialogRequest, ReadsTheOptions) {
  const nlohmann::json args = {
      {"options",
       {{"title", "Pick"},
        {"defaultPath", "/tmp/a b.txt"},
        {"filters", {{{"name", "Images"}, {"extensions", {"png", "jpg"}}}}},
        {"multiple", true},
        {"directory", false}}}};
  auto open = read_file_dialog_request(args, FileDialogKind::Open);
  ASSERT_TRUE(open.has_value()) << open.error().message;
  EXPECT_EQ(open->title, "Pick");
  EXPECT_EQ(open->default_path, "/tmp/a b.txt");
  ASSERT_EQ(open->filters.size(), 1u);
  EXPECT_EQ(open->filters[0].name, "Images");
  EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_TRUE(open->multiple);

  // Saving knows no multiple choice.
  auto save = read_file_dialog_request(args, FileDialogKind::Save);
  ASSERT_TRUE(save.has_value());
  EXPECT_FALSE(save->multiple);

  // An empty object has no options key, so every field keeps its default.
  auto defaults = read_file_dialog_request(nlohmann::json::object(), FileDialogKind::Open);
  ASSERT_TRUE(defaults.has_value());
  EXPECT_FALSE(defaults->title);
  EXPECT_TRUE(defaults->filters.empty());
}

TEST(FileDialogRequest, RefusesOptionsOfTheWrongForm) {
  // Each case breaks one rule in turn: options that are not an object, a non-text title, filters
  // that are not a list, a filter without extensions, a non-text extension, and a non-boolean
  // flag.
  const std::vector<nlohmann::json> cases = {
      {{"options", "x"}},
      {{"options", {{"title", 3}}}},
      {{"options", {{"filters", "png"}}}},
      {{"options", {{"filters", {{{"name", "Images"}}}}}}},
      {{"options", {{"filters", {{{"name", "Images"}, {"extensions", {1}}}}}}}},
      {{"options", {{"multiple", "yes"}}}},
  };
  // Open is used because save never reads the multiple flag, so the last case would pass there.
  for (const auto& args : cases) {
    EXPECT_FALSE(read_file_dialog_request(args, FileDialogKind::Open).has_value()) << args;
  }
}

TEST(FileDialogAnswer, IsNullWhenCancelledAListForSeveralElseOnePath) {
  using Chosen = std::optional<std::vector<std::string>>;
  // The last case shows that an accepted but empty single choice answers null, not an empty
  // string.
  const std::vector<std::tuple<Chosen, bool, nlohmann::json>> cases = {
      {std::nullopt, false, nullptr},
      {std::nullopt, true, nullptr},
      {Chosen({"/tmp/a", "/tmp/b"}), true, {"/tmp/a", "/tmp/b"}},
      {Chosen({"/tmp/a"}), false, "/tmp/a"},
      {Chosen(std::vector<std::string>{}), false, nullptr},
  };
  for (const auto& [chosen, multiple, expected] : cases) {
    EXPECT_EQ(file_dialog_answer(chosen, multiple), expected) << expected;
  }
}

}  // namespace
}  // namespace velmio
