/*
 * Checks that the `message` arguments are read or refused as the command expects. It also checks
 * that each buttons setting gives its shown answers and its close answer, comparing them through
 * answer_text.
 */
#include "plugins/dialog/message_box.h"

#include <gtest/gtest.h>

namespace velmio {
namespace {

// Converts answers to their page texts so that failures print readable names.
std::vector<std::string> texts(const std::vector<MessageAnswer>& answers) {
  std::vector<std::string> result;
  for (MessageAnswer answer : answers) result.emplace_back(answer_text(answer));
  return result;
}

TEST(MessageRequest, ButtonsGiveTheirAnswersAndClosingGivesTheSafeOne) {
  struct Case {
    nlohmann::json buttons;
    std::vector<std::string> answers;
    std::string on_close;
  };
  const std::vector<Case> cases = {
      {nullptr, {"Ok"}, "Ok"},
      {"Ok", {"Ok"}, "Ok"},
      {"OkCancel", {"Cancel", "Ok"}, "Cancel"},
      {"YesNo", {"No", "Yes"}, "No"},
      {"YesNoCancel", {"Cancel", "No", "Yes"}, "Cancel"},
  };
  for (const auto& c : cases) {
    nlohmann::json args{{"message", "Delete?"}};
    if (!c.buttons.is_null()) args["buttons"] = c.buttons;
    auto request = read_message_request(args);
    ASSERT_TRUE(request.has_value()) << c.buttons;
    EXPECT_EQ(request->message, "Delete?");
    const MessageChoices choices = message_choices(request->buttons);
    EXPECT_EQ(texts(choices.answers), c.answers) << c.buttons;
    EXPECT_EQ(answer_text(choices.on_close), c.on_close) << c.buttons;
  }
}

TEST(MessageRequest, ReadsTitleAndKind) {
  // Format characters in the message must come through unchanged; the GTK box passes the message
  // as the argument of "%s".
  auto request =
      read_message_request({{"message", "%s%n"}, {"title", "Velmio"}, {"kind", "warning"}});
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->message, "%s%n");
  EXPECT_EQ(request->title, "Velmio");
  EXPECT_EQ(request->kind, MessageKind::Warning);
}

TEST(MessageRequest, RefusesArgumentsOfTheWrongForm) {
  // Covers a missing message, message and title of the wrong type, unknown kind and buttons names,
  // and buttons given as an object instead of text.
  const std::vector<nlohmann::json> cases = {
      nlohmann::json::object(),
      {{"message", 5}},
      {{"message", "x"}, {"title", 1}},
      {{"message", "x"}, {"kind", "question"}},
      {{"message", "x"}, {"buttons", "OkMaybe"}},
      {{"message", "x"}, {"buttons", {{"OkCustom", "Go"}}}},
  };
  for (const auto& args : cases) {
    auto request = read_message_request(args);
    ASSERT_FALSE(request.has_value()) << args;
    EXPECT_TRUE(request.error().message.starts_with("invalid args `")) << request.error().message;
  }
}

}  // namespace
}  // namespace velmio
