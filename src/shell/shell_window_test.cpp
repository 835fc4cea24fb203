// The real program's start-up, in this process, over a private X server: the shell's builder,
// plug-ins, hook, embedded web client and generated context, driven through the framework.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "framework/app.h"
#include "framework/window.h"
#include "shell/shell.h"
#include "shell/testing/xvfb_server.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;

// One application for every test: a process hosts one GTK main loop and one program. Built
// after the private X server starts, and gone before it stops.
struct Program {
  testing_support::XvfbServer display;
  std::optional<skiff::App> app;
  bool hook_saw_main_window = false;
};
std::unique_ptr<Program> program;

class ProgramEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    program = std::make_unique<Program>();
    skiff::Builder builder = make_shell_builder();
    // The shell's own hook, observed: it must run once the window exists.
    builder.setup([](const skiff::AppHandle& app) {
      program->hook_saw_main_window = app.window("main") != nullptr;
      return spawn_update_task(app);
    });
    program->app.emplace(build_shell_app(std::move(builder), default_shell_parts()));
    program->app->run_until([] {
      skiff::Window* main = program->app->window("main");
      return main != nullptr && main->loads_finished() > 0;
    });
  }
  void TearDown() override {
    program->app.reset();
    program.reset();
  }
};

class ShellWindow : public testing::Test {
 protected:
  skiff::App& app() { return *program->app; }

  skiff::Window& main_window() {
    skiff::Window* window = app().window("main");
    if (window == nullptr) throw std::runtime_error("no window main");
    return *window;
  }

  // Runs `body` in the page and waits for its JSON result.
  nlohmann::json page(const std::string& body) {
    std::optional<Result<nlohmann::json>> result;
    main_window().run_script(body, [&](Result<nlohmann::json> r) { result.emplace(r); });
    if (!app().run_until([&] { return result.has_value(); }, 20s)) {
      throw std::runtime_error("no answer from the page to: " + body);
    }
    if (!result->has_value())
      throw std::runtime_error("page script failed: " + result->error().message);
    return result->value();
  }

  // Polls `body` in the page until it yields true.
  bool page_becomes_true(const std::string& body) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (page(body) == true) return true;
      app().run_until([] { return false; }, 100ms);
    }
    return false;
  }
};

TEST_F(ShellWindow, OpensTheOneWindowMainWithItsTitleAndSizes) {
  ASSERT_EQ(app().windows().size(), 1u);
  skiff::Window& main = main_window();
  EXPECT_EQ(main.label(), "main");
  EXPECT_EQ(main.title(), "Velmio");
  EXPECT_TRUE(main.is_visible());
  EXPECT_TRUE(main.is_resizable());
  EXPECT_TRUE(main.is_decorated());
  EXPECT_FALSE(main.is_always_on_top());
  EXPECT_EQ(main.min_size(), std::make_optional(std::make_pair(900, 600)));
  EXPECT_TRUE(app().run_until(
      [&] {
        return main.inner_size() == skiff::PhysicalSize{1200, 800};
      },
      5s))
      << main.inner_size().width << "x" << main.inner_size().height;

  // Smaller than the minimum is refused; larger has no limit.
  main.request_size(500, 400);
  EXPECT_TRUE(app().run_until(
      [&] {
        return main.inner_size() == skiff::PhysicalSize{900, 600};
      },
      5s))
      << main.inner_size().width << "x" << main.inner_size().height;
  main.request_size(1500, 1100);
  EXPECT_TRUE(app().run_until(
      [&] {
        return main.inner_size() == skiff::PhysicalSize{1500, 1100};
      },
      5s))
      << main.inner_size().width << "x" << main.inner_size().height;
  main.request_size(1200, 800);
}

TEST_F(ShellWindow, ServesThePageFromTheEmbeddedStoreAndShowsTheSignInScreen) {
  skiff::Window& main = main_window();
  EXPECT_EQ(main.load_error(), std::nullopt);
  EXPECT_EQ(main.uri(), "velmio://localhost/index.html");
  ASSERT_TRUE(page_becomes_true("return document.querySelector('form.card.auth') !== null;"));
  EXPECT_EQ(
      page("return document.querySelector('form.card.auth button[type=submit]').textContent;"),
      "Sign in");
  // The style sheet and the logo came from the store too.
  EXPECT_EQ(
      page("return [...document.styleSheets].some((sheet) => sheet.href &&"
           " sheet.href.startsWith('velmio://localhost/assets/') && sheet.cssRules.length > 0);"),
      true);
  EXPECT_TRUE(
      page_becomes_true("const img = document.querySelector('img.logo');"
                        "return img !== null && img.complete && img.naturalWidth > 0;"));

  std::optional<Result<skiff::Snapshot>> shot;
  main.snapshot([&](Result<skiff::Snapshot> s) { shot.emplace(std::move(s)); });
  ASSERT_TRUE(app().run_until([&] { return shot.has_value(); }, 20s));
  ASSERT_TRUE(shot->has_value()) << shot->error().message;
  const skiff::Snapshot& picture = shot->value();
  EXPECT_GE(picture.width, 900);
  EXPECT_GE(picture.height, 600);
  const std::set<std::uint32_t> colours(picture.pixels.begin(), picture.pixels.end());
  EXPECT_GT(colours.size(), 16u) << "the page looks blank";
}

// The web client keeps its device keys under a Web Crypto key stored in IndexedDB: without a
// secure context and IndexedDB every start would make a new device identity.
TEST_F(ShellWindow, GivesThePageASecureContextWithWebCryptoAndIndexedDb) {
  EXPECT_EQ(page("return window.isSecureContext && typeof crypto.subtle === 'object' &&"
                 " typeof crypto.randomUUID === 'function';"),
            true);
  EXPECT_EQ(page("return await new Promise((resolve) => {"
                 "  const request = indexedDB.open('velmio-window-probe');"
                 "  request.onupgradeneeded = () => request.result.createObjectStore('s');"
                 "  request.onsuccess = () => {"
                 "    const tx = request.result.transaction('s', 'readwrite');"
                 "    tx.objectStore('s').put(1, 'k');"
                 "    tx.oncomplete = () => resolve(true);"
                 "    tx.onerror = () => resolve(String(tx.error));"
                 "  };"
                 "  request.onerror = () => resolve(String(request.error));"
                 "});"),
            true);
}

std::vector<GtkMessageDialog*> open_message_boxes() {
  std::vector<GtkMessageDialog*> boxes;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      boxes.push_back(GTK_MESSAGE_DIALOG(item->data));
    }
  }
  g_list_free(toplevels);
  return boxes;
}

std::string box_text(GtkMessageDialog* box) {
  gchar* text = nullptr;
  g_object_get(box, "text", &text, nullptr);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

TEST_F(ShellWindow, AlertReturnsAtOnceAndOpensANativeMessageBox) {
  ASSERT_TRUE(open_message_boxes().empty());
  // alert gives back control before anyone answers the box: the script goes on and returns.
  EXPECT_EQ(page("alert('Send failed: ' + 42); return 'after alert';"), "after alert");
  ASSERT_TRUE(app().run_until([] { return !open_message_boxes().empty(); }, 10s));
  std::vector<GtkMessageDialog*> boxes = open_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(box_text(boxes[0]), "Send failed: 42");
  // The page keeps running while the box is open.
  EXPECT_EQ(page("return 6 * 7;"), 42);

  gtk_dialog_response(GTK_DIALOG(boxes[0]), GTK_RESPONSE_OK);
  EXPECT_TRUE(app().run_until([] { return open_message_boxes().empty(); }, 10s));
}

struct CommandCase {
  std::string command;
  std::string answer;
};

class ShellWindowCommands : public ShellWindow, public testing::WithParamInterface<CommandCase> {};

// The page's result of one host command: its value as text, or "error: " and the refusal.
TEST_P(ShellWindowCommands, AnswerAsThePermissionTableSays) {
  const nlohmann::json answer =
      page("try { const value = await window.__SKIFF__.invoke(" +
           nlohmann::json(GetParam().command).dump() +
           ", {}); return String(value); } catch (error) { return 'error: ' + String(error); }");
  EXPECT_EQ(answer, GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, ShellWindowCommands,
    testing::Values(
        CommandCase{"plugin:app|version", "0.1.0"}, CommandCase{"plugin:app|name", "Velmio"},
        CommandCase{"plugin:window|title", "Velmio"},
        CommandCase{"plugin:window|close", "error: Command plugin:window|close not allowed by ACL"},
        CommandCase{"plugin:app|app_hide", "error: Command plugin:app|app_hide not allowed by ACL"},
        CommandCase{"plugin:shell|open", "error: Command plugin:shell|open not allowed by ACL"},
        CommandCase{"plugin:tray|get_by_id", "error: Command get_by_id not found"}),
    [](const auto& info) {
      std::string name;
      for (char c : info.param.command)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(ShellWindow, RunsTheSetupHookOnceTheWindowExists) {
  EXPECT_TRUE(program->hook_saw_main_window);
}

}  // namespace
}  // namespace velmio

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new velmio::ProgramEnvironment);  // gtest takes ownership
  return RUN_ALL_TESTS();
}
