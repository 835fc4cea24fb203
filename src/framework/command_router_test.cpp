/*
 * Tests CommandRouter end to end through handle(): each test sends a JSON request text with a
 * Caller and waits for the single reply text that the callback receives, then parses it back into
 * JSON. The fixture builds an AppCore from an empty asset store, registers the core app module and
 * a fake dialog plug-in, and initialises each with a handle to that core. It then makes a router
 * over the core's access authority, its lock and its registry, with local content defined as
 * scheme velmio on host localhost. The cases cover access decisions, commands nobody carries out,
 * answers from other threads, unanswered and throwing plug-ins, development-server pages and
 * malformed or oversized requests.
 */
#include "framework/command_router.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "context/app_context.h"
#include "framework/app_core.h"
#include "framework/bridge_limits.h"
#include "framework/core/app_module.h"

namespace skiff {
namespace {

// Counted as local content by the fixture's rule (scheme velmio, host localhost, no base address),
// so calls from it pass the origin check.
constexpr std::string_view kLocalPage = "velmio://localhost/index.html";

// Stands in for a host plug-in: "message" answers from another thread, "drop" never answers,
// "throw" fails while it is being invoked.
class FakeDialog final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  // "save" is claimed as well so the router reaches invoke for it and the thrown exception is
  // exercised; an unclaimed command would be answered as not found instead.
  bool handles(std::string_view command) const override {
    return command == "message" || command == "open" || command == "save";
  }
  void invoke(Invocation call) override {
    // Lets tests check which args reached the plug-in; it stays null when no call ever arrives,
    // which the malformed-request test relies on.
    last_args = call.args;
    if (call.command == "message") {
      // The responder moves into a detached thread, so the reply reaches send_reply from a thread
      // other than the caller's, which is why call() waits on a condition variable.
      std::thread([responder = std::move(call.responder)]() mutable {
        responder.resolve("Ok");
      }).detach();
    } else if (call.command == "save") {
      // The exception leaves invoke through the router's catch, and the test expects the reply to
      // be the responder's rejection of an unanswered call.
      throw std::runtime_error("broken");
    }
    // "open": the responder goes out of scope unanswered.
  }
  nlohmann::json last_args;
};

class CommandRouterTest : public ::testing::Test {
 protected:
  CommandRouterTest()
      : core_(std::make_shared<detail::AppCore>(
            velmio::context_thread_body(velmio::AssetStore{}).value())) {
    // The app module goes in first; the router finds each plug-in by the name after "plugin:" in
    // the command.
    core_->plugins.add(std::make_unique<AppModule>());
    core_->plugins.add(std::make_unique<FakeDialog>());
    for (const auto& plugin : core_->plugins.plugins()) {
      // Each plug-in gets a handle to the shared core; AppModule keeps it and rejects calls made
      // without one.
      EXPECT_TRUE(plugin->initialize(PluginSetup{AppHandle(core_), nullptr}).has_value());
    }
    // The router keeps references to the core's authority, lock and registry, so core_ must
    // outlive it; router_ is declared after core_ and so is destroyed first.
    router_ =
        std::make_unique<CommandRouter>(core_->context.access_authority, core_->authority_lock,
                                        core_->plugins, local_rule(std::nullopt));
  }

  static velmio::LocalContentRule local_rule(std::optional<std::string> base) {
    velmio::LocalContentRule rule;
    rule.scheme = "velmio";
    rule.host = "localhost";
    rule.base_address = std::move(base);
    return rule;
  }

  // Sends one request through the bridge plumbing and waits for its reply.
  nlohmann::json call(const CommandRouter& router, const std::string& request,
                      std::string_view page = kLocalPage, std::string label = "main") {
    // The reply may come from another thread, so the vector is guarded by the mutex and waited on
    // for up to five seconds; a second reply would fail the size check.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> replies;
    router.handle(request, Caller{label, label, std::string(page)}, nullptr,
                  [&](std::string reply) {
                    std::lock_guard lock(mutex);
                    replies.push_back(std::move(reply));
                    arrived.notify_all();
                  });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return !replies.empty(); }));
    EXPECT_EQ(replies.size(), 1u);
    // An absent reply gives null JSON, so the callers' later checks fail instead of the parse
    // throwing.
    return replies.empty() ? nlohmann::json() : nlohmann::json::parse(replies.front());
  }

  nlohmann::json invoke(const std::string& command, std::string_view page = kLocalPage,
                        std::string label = "main") {
    // Every call made through invoke carries id 7 and empty args, so the table test can check the
    // echoed id on each reply; the label serves as both window and web view label.
    nlohmann::json request{{"id", 7}, {"cmd", command}, {"args", nlohmann::json::object()}};
    return call(*router_, request.dump(), page, std::move(label));
  }

  std::shared_ptr<detail::AppCore> core_;
  std::unique_ptr<CommandRouter> router_;
};

// One row of the table test: `ok` decides whether `answer` is compared with the reply's value or
// with its error.
struct Expected {
  std::string command;
  std::string label;
  std::string page;
  bool ok;
  nlohmann::json answer;  // the value, or the error text
};

// Refusals name the whole command as sent, trailing space included, while not-found answers name
// only the part after the bar. Labels compare exactly, so "Main", "main2" and "" are refused.
// bundle_type is null because AppModule is built without a package kind.
TEST_F(CommandRouterTest, AnswersEachCallWithResultRefusalOrNotFound) {
  const std::string local(kLocalPage);
  const std::vector<Expected> cases = {
      // Granted and carried out.
      {"plugin:app|name", "main", local, true, "Velmio"},
      {"plugin:app|version", "main", local, true, "0.1.0"},
      {"plugin:app|identifier", "main", local, true, "com.corvastelin.velmio"},
      {"plugin:app|the_skiff_version", "main", local, true, std::string(kFrameworkVersion)},
      {"plugin:app|bundle_type", "main", local, true, nullptr},
      // Refused by the table: ungranted commands, other windows, remote pages, malformed keys.
      {"plugin:window|close", "main", local, false,
       "Command plugin:window|close not allowed by ACL"},
      {"plugin:app|app_hide", "main", local, false,
       "Command plugin:app|app_hide not allowed by ACL"},
      {"plugin:app|name", "Main", local, false, "Command plugin:app|name not allowed by ACL"},
      {"plugin:app|name", "main2", local, false, "Command plugin:app|name not allowed by ACL"},
      {"plugin:app|name", "", local, false, "Command plugin:app|name not allowed by ACL"},
      {"plugin:app|name", "main", "https://example.com/index.html", false,
       "Command plugin:app|name not allowed by ACL"},
      {"plugin:app|name", "main", "velmio://elsewhere/index.html", false,
       "Command plugin:app|name not allowed by ACL"},
      {"plugin:app|bundle-type", "main", local, false,
       "Command plugin:app|bundle-type not allowed by ACL"},
      {"plugin:core:app|name", "main", local, false,
       "Command plugin:core:app|name not allowed by ACL"},
      {"plugin:app|name ", "main", local, false, "Command plugin:app|name  not allowed by ACL"},
      // Granted, but nobody carries it out: the tray module is not registered, the app module
      // does not take listeners, the updater plug-in is absent here.
      {"plugin:tray|set_icon", "main", local, false, "Command set_icon not found"},
      {"plugin:app|register_listener", "main", local, false, "Command register_listener not found"},
      {"plugin:updater|check", "main", local, false, "Command check not found"},
      // Application commands: local ones reach the (absent) application handler, remote ones
      // are refused.
      {"greet", "main", local, false, "Command greet not found"},
      {"greet", "main", "https://example.com/", false, "Command greet not allowed by ACL"},
  };
  // SCOPED_TRACE tags each failure with the command, label and page of its row.
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.command + " from " + expected.label + " at " + expected.page);
    const auto reply = invoke(expected.command, expected.page, expected.label);
    EXPECT_EQ(reply["id"], 7);
    EXPECT_EQ(reply["ok"], expected.ok);
    EXPECT_EQ(reply[expected.ok ? "value" : "error"], expected.answer);
  }
}

// An answer from the detached thread arrives with the text id "a", and the args reach the plug-in
// unchanged; a dropped responder and a thrown exception both give an error mentioning "without an
// answer".
TEST_F(CommandRouterTest, PluginAnswersFromAnyThreadAndUnansweredCallsAreRejected) {
  const nlohmann::json request{
      {"id", "a"}, {"cmd", "plugin:dialog|message"}, {"args", {{"message", "hi"}}}};
  const auto answered = call(*router_, request.dump());
  EXPECT_EQ(answered, (nlohmann::json{{"id", "a"}, {"ok", true}, {"value", "Ok"}}));
  EXPECT_EQ(static_cast<FakeDialog*>(core_->plugins.find("dialog"))->last_args,
            (nlohmann::json{{"message", "hi"}}));

  for (const char* command : {"plugin:dialog|open", "plugin:dialog|save"}) {
    const auto dropped = invoke(command);
    EXPECT_EQ(dropped["ok"], false) << command;
    EXPECT_NE(dropped["error"].get<std::string>().find("without an answer"), std::string::npos);
  }
}

TEST_F(CommandRouterTest, DevelopmentServerPagesAreLocalContent) {
  CommandRouter dev(core_->context.access_authority, core_->authority_lock, core_->plugins,
                    local_rule("http://localhost:8787/"));
  const nlohmann::json request{{"id", 1}, {"cmd", "plugin:app|name"}};
  EXPECT_EQ(call(dev, request.dump(), "http://localhost:8787/index.html")["value"], "Velmio");
  EXPECT_EQ(call(dev, request.dump(), "http://localhost:9999/index.html")["error"],
            "Command plugin:app|name not allowed by ACL");
}

// Every malformed text gets one error reply starting "invalid command request"; the id is echoed
// only when the text parses as an object holding one. The last two rows break the bridge limits
// (nesting 60000 deep, or a string of kMaxBridgeMessageBytes plus its framing), so their ids stay
// null.
TEST_F(CommandRouterTest, MalformedRequestsAreAnsweredWithAnError) {
  const std::vector<std::pair<std::string, nlohmann::json>> cases = {
      {"not json", nullptr},
      {R"([1, 2])", nullptr},
      {R"({"id": 3})", 3},
      {R"({"id": 4, "cmd": 5})", 4},
      {R"({"id": 5, "cmd": "plugin:app|name", "args": [1]})", 5},
      // Refused unread, so their ids are unknown; the deep one would overflow the stack when
      // its id is copied.
      {R"({"id": )" + std::string(60000, '[') + std::string(60000, ']') +
           R"(, "cmd": "plugin:dialog|message", "args": {"message": "deep"}})",
       nullptr},
      {R"({"id": 6, "cmd": "plugin:dialog|message", "args": {"message": ")" +
           std::string(kMaxBridgeMessageBytes, 'x') + R"("}})",
       nullptr},
  };
  for (const auto& [request, id] : cases) {
    const auto reply = call(*router_, request);
    EXPECT_EQ(reply["id"], id) << request.substr(0, 80);
    EXPECT_EQ(reply["ok"], false) << request.substr(0, 80);
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("invalid command request"))
        << request.substr(0, 80);
  }
  // None of the malformed requests, not even the two naming plugin:dialog|message, reached the
  // fake dialog.
  EXPECT_EQ(static_cast<FakeDialog*>(core_->plugins.find("dialog"))->last_args, nullptr);
}

}  // namespace
}  // namespace skiff
