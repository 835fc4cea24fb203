// Real windows of the GTK backend: runs under Xvfb (see CMakeLists.txt). Each test builds an
// application from the program's own context, with a small page store and a throw-away web-view
// storage.
#include "framework/window.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assets/asset_fixture.h"
#include "assets/serve_asset.h"
#include "context/app_context.h"
#include "framework/app.h"
#include "framework/bridge_limits.h"
#include "framework/builder.h"
#include "framework/gtk/web_window.h"
#include "plugins/dialog/dialog_plugin.h"
#include "plugins/process/process_plugin.h"
#include "plugins/updater/updater_plugin.h"

namespace skiff {
namespace {

// The page every test window loads, served both from the asset store and by PageServer. Its
// background colour is what the snapshot test looks for, and its title is what the retry test
// reads back.
constexpr const char* kPage =
    "<!doctype html><html><head><title>fixture</title></head>"
    "<body style=\"margin:0;background:#22aa66\"><h1 style=\"color:#fff\">Fixture page</h1>"
    "</body></html>";

// Builds the program's own context over an empty asset store, so each test starts from the real
// configuration.
velmio::AppContext fixture_context() {
  velmio::AppContext context = velmio::context_thread_body(velmio::AssetStore{}).value();
  // Tests must not share or keep web storage.
  for (auto& window : context.config.windows) window.incognito = true;
  return context;
}

// An application over the fixture page with the shell's three plug-ins.
class Harness {
 public:
  // Registers the three plug-ins and an asset handler over the fixture store, then lets
  // `configure` add to or override that setup before building. A failed build leaves app_ empty
  // and records the message, so callers must check build_error() before using app().
  explicit Harness(const std::function<void(Builder&)>& configure = {},
                   velmio::AppContext context = fixture_context()) {
    // The page is stored before the build, so the main window's first load finds it.
    assets_.add("/index.html", kPage);
    Builder builder;
    builder.plugin(std::make_unique<velmio::DialogPlugin>())
        .plugin(std::make_unique<velmio::ProcessPlugin>())
        .plugin(std::make_unique<velmio::UpdaterPlugin>())
        .asset_handler([store = assets_.store()](std::string_view address) {
          return velmio::serve_asset(store, address);
        });
    // configure runs after the defaults, so a test's builder calls come last and can replace what
    // the harness set.
    if (configure) configure(builder);
    // build consumes the builder, hence the std::move on it.
    auto built = std::move(builder).build(std::move(context));
    if (!built) {
      build_error_ = built.error().message;
      return;
    }
    app_.emplace(std::move(built).value());
  }

  // Dereferences the optional without checking it; this is only valid after a successful build.
  App& app() { return *app_; }
  const std::optional<std::string>& build_error() const { return build_error_; }

  // The main window once its page has loaded, or null.
  Window* loaded_main() {
    // Pumps the event loop until the main window exists and has finished at least one load. The
    // result of run_until tells whether that happened before it gave up.
    const bool loaded = app_->run_until([&] {
      Window* window = app_->window("main");
      return window && window->loads_finished() > 0;
    });
    return loaded ? app_->window("main") : nullptr;
  }

  // Turns the asynchronous run_script into a blocking call by pumping events until the callback
  // has stored its result. A script that never finishes yields an error instead of hanging the
  // test.
  Result<nlohmann::json> eval(Window& window, const std::string& body) {
    std::optional<Result<nlohmann::json>> result;
    window.run_script(body, [&](Result<nlohmann::json> r) { result.emplace(std::move(r)); });
    app_->run_until([&] { return result.has_value(); });
    if (!result) return Error{"the script did not finish"};
    return std::move(*result);
  }

  // Calls a command from the page; the answer, or the rejection as {"rejected": text}.
  nlohmann::json invoke(Window& window, const std::string& command,
                        const nlohmann::json& args = nlohmann::json::object()) {
    // The command name is JSON-encoded so it becomes a quoted JavaScript string literal. A
    // rejected promise is caught and returned as an object, so both outcomes come back as JSON
    // values the test can compare.
    auto result = eval(window, "try { return await window.__SKIFF__.invoke(" +
                                   nlohmann::json(command).dump() + ", " + args.dump() +
                                   "); } catch (error) { return { rejected: String(error) }; }");
    // A failure here means the script itself failed, not the command. The test goes on with null,
    // so the caller's expectation still reports the mismatch.
    EXPECT_TRUE(result.has_value()) << (result.has_value() ? "" : result.error().message);
    return result.has_value() ? *result : nlohmann::json();
  }

 private:
  velmio::AssetFixture assets_;
  std::optional<App> app_;
  std::optional<std::string> build_error_;
};

// Scans GTK's toplevel windows for visible message dialogs. The caller owns the list but not the
// windows in it, so the pointers are only good while those dialogs stay open.
std::vector<GtkMessageDialog*> open_message_boxes() {
  std::vector<GtkMessageDialog*> boxes;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      boxes.push_back(GTK_MESSAGE_DIALOG(item->data));
    }
  }
  g_list_free(toplevels);
  return boxes;
}

// Returns the last visible file chooser found among the toplevels, or null when none is open.
GtkFileChooserDialog* open_file_chooser() {
  GtkFileChooserDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_FILE_CHOOSER_DIALOG(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

// Reads the dialog's primary "text" property; g_object_get hands back a copy that has to be freed.
std::string text_of(GtkMessageDialog* box) {
  gchar* text = nullptr;
  g_object_get(box, "text", &text, nullptr);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

// The expected title, address and sizes come from the program's own configuration as read by
// fixture_context.
TEST(Window, IsCreatedFromTheDefinitionWithItsTitleAndSizeLimits) {
  Harness harness;
  ASSERT_FALSE(harness.build_error()) << *harness.build_error();
  Window* window = harness.loaded_main();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(harness.app().windows().size(), 1u);
  EXPECT_EQ(window->title(), "Velmio");
  EXPECT_EQ(window->uri(), "velmio://localhost/index.html");
  EXPECT_FALSE(window->load_error());
  // The size arrives asynchronously from the window system, so the test waits for it instead of
  // reading it once.
  ASSERT_TRUE(harness.app().run_until([&] {
    return window->outer_size() == PhysicalSize{1200, 800};
  })) << window->outer_size().width
      << "x" << window->outer_size().height;

  // Asked to shrink far below its minimum, the window stops at 900 by 600.
  window->request_size(100, 100);
  // Waits for any change away from 1200 first, then checks that the result is clamped to the
  // minimum rather than the requested 100 by 100.
  ASSERT_TRUE(harness.app().run_until([&] { return window->outer_size().width != 1200; }));
  EXPECT_EQ(window->outer_size(), (PhysicalSize{900, 600}));

  // The page sees the same facts through the window module.
  EXPECT_EQ(harness.invoke(*window, "plugin:window|title"), "Velmio");
  EXPECT_EQ(harness.invoke(*window, "plugin:window|is_resizable"), true);
  EXPECT_EQ(harness.invoke(*window, "plugin:window|outer_size"),
            (nlohmann::json{{"width", 900}, {"height", 600}}));
  // A label naming no window is rejected by the window module; it is not answered for the caller's
  // own window.
  EXPECT_EQ(harness.invoke(*window, "plugin:window|title", {{"label", "other"}}),
            (nlohmann::json{{"rejected", "window not found"}}));
}

TEST(Window, ShowsTheApplicationsDefaultIcon) {
  velmio::AppContext context = fixture_context();
  // An opaque red pixel and a half-transparent blue one.
  context.default_window_icon = velmio::WindowIcon{{255, 0, 0, 255, 0, 0, 255, 128}, 2, 1};
  Harness harness({}, std::move(context));
  ASSERT_FALSE(harness.build_error()) << *harness.build_error();
  Window* window = harness.loaded_main();
  ASSERT_NE(window, nullptr);
  GdkPixbuf* icon = gtk_window_get_icon(gtk::native_window_of(window));
  ASSERT_NE(icon, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(icon), 2);
  ASSERT_EQ(gdk_pixbuf_get_height(icon), 1);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  const guint8* pixels = gdk_pixbuf_read_pixels(icon);
  // Exactly 8 bytes are read because one row of 2 pixels with alpha is 8 bytes. The bytes come
  // back unchanged, so the icon kept its order and its partial alpha.
  EXPECT_EQ(std::vector<guint8>(pixels, pixels + 8),
            (std::vector<guint8>{255, 0, 0, 255, 0, 0, 255, 128}));

  // Without a default icon the window has none of its own.
  velmio::AppContext bare = fixture_context();
  // Clearing the optional icon checks that the window then gets no icon from the framework.
  bare.default_window_icon.reset();
  Harness without({}, std::move(bare));
  Window* plain = without.loaded_main();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(gtk_window_get_icon(gtk::native_window_of(plain)), nullptr);
}

TEST(Window, BridgeAnswersWithTheResultARefusalOrNotFound) {
  Harness harness;
  ASSERT_FALSE(harness.build_error()) << *harness.build_error();
  Window* window = harness.loaded_main();
  ASSERT_NE(window, nullptr);

  // The core app module's commands are granted to the local page, so they answer with values.
  EXPECT_EQ(harness.invoke(*window, "plugin:app|name"), "Velmio");
  EXPECT_EQ(harness.invoke(*window, "plugin:app|version"), "0.1.0");
  // The command exists but is not granted, so the access check refuses it and names the full
  // command.
  EXPECT_EQ(harness.invoke(*window, "plugin:window|close"),
            (nlohmann::json{{"rejected", "Command plugin:window|close not allowed by ACL"}}));
  // No plug-in named tray is registered; the reply names only the command part.
  EXPECT_EQ(harness.invoke(*window, "plugin:tray|set_icon"),
            (nlohmann::json{{"rejected", "Command set_icon not found"}}));
  // updater is registered but does not handle check, and the answer takes the same form as for an
  // unknown plug-in.
  EXPECT_EQ(harness.invoke(*window, "plugin:updater|check"),
            (nlohmann::json{{"rejected", "Command check not found"}}));

  // The same page on another origin is remote content, whatever it claims about itself.
  const int loads = window->loads_finished();
  // Loads directly through WebKit on a host other than localhost, which is what turns the same
  // page into remote content.
  webkit_web_view_load_uri(gtk::web_view_of(window), "velmio://elsewhere/index.html");
  // Waits for the load count to rise past its earlier value, so the next call runs on the new
  // page.
  ASSERT_TRUE(harness.app().run_until([&] { return window->loads_finished() > loads; }));
  EXPECT_EQ(harness.invoke(*window, "plugin:app|name"),
            (nlohmann::json{{"rejected", "Command plugin:app|name not allowed by ACL"}}));
}

TEST(Window, PageCannotReachTheHostHandlerDirectly) {
  Harness harness;
  Window* window = harness.loaded_main();
  ASSERT_NE(window, nullptr);
  // The handler lives in the bridge's own script world only.
  auto reachable = harness.eval(*window,
                                "return !!(window.webkit && window.webkit.messageHandlers && "
                                "window.webkit.messageHandlers.skiff);");
  // A failed script here would otherwise be mistaken for the handler being absent.
  ASSERT_TRUE(reachable.has_value()) << reachable.error().message;
  EXPECT_EQ(*reachable, false);
}

// Page script of any origin can post to the bridge past invoke(): a request too large or nested
// too deeply is answered with an error, unread, and the window goes on serving calls.
TEST(Window, BridgeRefusesOversizedAndDeeplyNestedRequestsAndLivesOn) {
  Harness harness;
  Window* window = harness.loaded_main();
  ASSERT_NE(window, nullptr);
  // The exact reply text the bridge gives for any request above kMaxBridgeMessageBytes.
  const std::string too_large =
      "invalid command request: larger than " + std::to_string(kMaxBridgeMessageBytes) + " bytes";

  // Posts the request that `make_request` builds; answers the reply's `ok` and `error`.
  auto post = [&](const std::string& make_request) {
    // Bypasses invoke() by dispatching the bridge's own event directly and listening once for its
    // reply event. Only ok and error are kept, so the comparison ignores the request id.
    auto reply = harness.eval(
        *window,
        "const request = " + make_request +
            ";\n"
            "return await new Promise((resolve) => {\n"
            "  window.addEventListener('__skiff_reply', (event) => {\n"
            "    const { ok, error } = JSON.parse(event.detail);\n"
            "    resolve({ ok, error });\n"
            "  }, { once: true });\n"
            "  window.dispatchEvent(new CustomEvent('__skiff_invoke', { detail: request }));\n"
            "});");
    EXPECT_TRUE(reply.has_value()) << (reply.has_value() ? "" : reply.error().message);
    return reply.has_value() ? *reply : nlohmann::json();
  };
  // The array nesting goes far past 64 levels, and the expected reply shows that the depth is what
  // the bridge reports for it.
  EXPECT_EQ(
      post(R"JS('{"id":' + '['.repeat(60000) + ']'.repeat(60000) + ',"cmd":"plugin:app|name"}')JS"),
      (nlohmann::json{{"ok", false},
                      {"error", "invalid command request: nested deeper than 64 levels"}}));
  // The args text alone is kMaxBridgeMessageBytes long, so the whole request, with its envelope,
  // exceeds the limit.
  EXPECT_EQ(post("JSON.stringify({ id: 1, cmd: 'plugin:app|name', args: { text: 'x'.repeat(" +
                 std::to_string(kMaxBridgeMessageBytes) + ") } })"),
            (nlohmann::json{{"ok", false}, {"error", too_large}}));

  // A call of the page's own that is too large is rejected, not left waiting.
  EXPECT_EQ(harness.invoke(*window, "plugin:app|name",
                           {{"text", std::string(kMaxBridgeMessageBytes, 'x')}}),
            (nlohmann::json{{"rejected", too_large}}));
  // An ordinary call afterwards shows that the refusals left the bridge serving.
  EXPECT_EQ(harness.invoke(*window, "plugin:app|name"), "Velmio");
}

// The files of a folder by name, with their contents.
std::map<std::string, std::string> files_in(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  // The error_code overload keeps a missing folder from throwing. Iteration then yields nothing
  // and the map stays empty.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    // Entries that are not regular files get a marker, so an unexpected folder still makes the
    // comparison fail.
    if (!entry.is_regular_file()) {
      files[entry.path().filename().string()] = "(not a file)";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// Points the user's folders at the test's own home: the downloads folder that `user_dirs` names
// (the desktop's XDG setting), in a home that holds nothing yet.
std::filesystem::path fresh_test_home(const std::string& user_dirs) {
  // SKIFF_WINDOW_TEST_HOME is a compile-time definition. The checks below confirm that the
  // process's home and config folders point there and beside it, which only holds under the test
  // runner's environment.
  const std::filesystem::path home = SKIFF_WINDOW_TEST_HOME;
  EXPECT_EQ(std::filesystem::path(g_get_home_dir()), home) << "run the window tests with ctest";
  EXPECT_EQ(std::filesystem::path(g_get_user_config_dir()), home.parent_path() / "config");
  // Clears whatever earlier tests wrote there, so every download test starts from an empty home.
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(g_get_user_config_dir());
  // user-dirs.dirs is the file GLib reads the XDG download folder from. Reloading the special-dirs
  // cache makes the new setting take effect in this process.
  std::ofstream(std::filesystem::path(g_get_user_config_dir()) / "user-dirs.dirs") << user_dirs;
  g_reload_user_special_dirs_cache();
  return home;
}

// Saves `text` as the web client saves a file: a link to a blob, named by the sender.
std::string save_from_page(const std::string& name, const std::string& text) {
  // The name and the text are JSON-encoded into JavaScript string literals. The braces form a
  // block, so `link` stays local to this snippet.
  return "{\nconst link = document.createElement('a');\n"
         "link.href = URL.createObjectURL(new Blob([" +
         nlohmann::json(text).dump() + "]));\nlink.download = " + nlohmann::json(name).dump() +
         ";\ndocument.body.append(link);\nlink.click();\nlink.remove();\n}";
}

// A download's name is the sender's choice: it lands in the downloads folder (created when
// missing) under a safe name, beside earlier files rather than over them, and nowhere else.
TEST(Window, DownloadsLandInTheDownloadsFolderUnderASafeNameAndReplaceNothing) {
  // The folder name contains a space and does not exist yet, so the first save must create it.
  const auto home = fresh_test_home("XDG_DOWNLOAD_DIR=\"$HOME/Incoming files\"\n");
  const auto folder = home / "Incoming files";
  Harness harness;
  Window* window = harness.loaded_main();
  ASSERT_NE(window, nullptr);
  // Its folder part, the leading dot and the control characters go; the name is shortened before
  // its extension.
  const std::string hostile = "../." + std::string(300, 'x') + "\x01\x7f.txt ";
  // The 300 x's come back as 196, followed by the extension. The ../, the leading dot, \x01, \x7f
  // and the trailing space are all gone.
  const std::string safe = std::string(196, 'x');

  std::map<std::string, std::string> expected;
  // Each save of the same name takes the next free suffix: plain, then (1), then (2), with the
  // number placed before the extension.
  for (const auto& [name, text] :
       {std::pair{safe + ".txt", "first"}, std::pair{safe + " (1).txt", "second"},
        std::pair{safe + " (2).txt", "third"}}) {
    ASSERT_TRUE(harness.eval(*window, save_from_page(hostile, text)).has_value());
    expected[name] = text;
    // Files are written asynchronously, so the loop waits until the folder holds exactly the
    // expected files with their contents. A partial or extra file keeps the wait from succeeding.
    EXPECT_TRUE(harness.app().run_until([&] { return files_in(folder) == expected; }))
        << ::testing::PrintToString(files_in(folder));
  }
  // Nothing else of the home was written.
  std::set<std::string> in_home;
  // Only the downloads folder may appear in the home, which shows that nothing left it through the
  // ../ in the name.
  for (const auto& entry : std::filesystem::directory_iterator(home))
    in_home.insert(entry.path().filename().string());
  EXPECT_EQ(in_home, std::set<std::string>{"Incoming files"});
}

// A download that cannot be saved (here the downloads folder's name is taken by a file) is
// reported to the person at the window, by its name and the reason; nothing is written.
TEST(Window, ADownloadThatCannotBeSavedSaysSoInAMessageBox) {
  // A regular file named Downloads makes creating the downloads folder fail.
  const auto home = fresh_test_home("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  std::ofstream(home / "Downloads") << "a file, not a folder";
  Harness harness;
  Window* window = harness.loaded_main();
  ASSERT_NE(window, nullptr);
  // No box may be open beforehand, or the later wait could be satisfied by an old one.
  ASSERT_TRUE(open_message_boxes().empty());

  ASSERT_TRUE(harness.eval(*window, save_from_page("notes 2024.txt", "body")).has_value());
  ASSERT_TRUE(harness.app().run_until([] { return !open_message_boxes().empty(); }));
  GtkMessageDialog* box = open_message_boxes().front();
  EXPECT_EQ(text_of(box), "The download of \"notes 2024.txt\" failed.");
  gchar* reason = nullptr;
  g_object_get(box, "secondary-text", &reason, nullptr);
  // Only checks that the reason names the step that failed, not its full wording.
  EXPECT_NE(std::string(reason ? reason : "").find("cannot create the downloads folder"),
            std::string::npos)
      << (reason ? reason : "(none)");
  g_free(reason);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Velmio");
  // Answering OK closes the box, and the wait confirms it is gone before the files are checked.
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  EXPECT_TRUE(harness.app().run_until([] { return open_message_boxes().empty(); }));
  // The home still holds only the file it started with, and that file's content is unchanged.
  EXPECT_EQ(files_in(home),
            (std::map<std::string, std::string>{{"Downloads", "a file, not a folder"}}));
}

TEST(Window, AlertReturnsAtOnceAndOpensANativeMessageBox) {
  Harness harness;
  Window* window = harness.loaded_main();
  ASSERT_NE(window, nullptr);

  // The script has already returned while the box is still open, so alert does not hold the page
  // until it is answered.
  auto returned = harness.eval(*window, "alert(42); return 'returned';");
  ASSERT_TRUE(returned.has_value()) << returned.error().message;
  EXPECT_EQ(*returned, "returned");
  ASSERT_TRUE(harness.app().run_until([] { return !open_message_boxes().empty(); }));
  GtkMessageDialog* box = open_message_boxes().front();
  EXPECT_EQ(text_of(box), "42");
  // The box is titled with the application's name.
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Velmio");
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  EXPECT_TRUE(harness.app().run_until([] { return open_message_boxes().empty(); }));
}

TEST(Window, ConfirmResolvesTrueOnlyWhenTheBoxAnswersOk) {
  Harness harness;
  Window* window = harness.loaded_main();
  ASSERT_NE(window, nullptr);
  const std::vector<std::pair<GtkResponseType, bool>> cases = {
      {GTK_RESPONSE_OK, true},
      {GTK_RESPONSE_CANCEL, false},
      {GTK_RESPONSE_DELETE_EVENT, false},  // closed without a button
  };
  for (const auto& [response, expected] : cases) {
    std::optional<Result<nlohmann::json>> answer;
    // The script awaits confirm, so its callback fires only after the box has been answered.
    window->run_script("return await confirm('Sure?');",
                       [&](Result<nlohmann::json> r) { answer.emplace(std::move(r)); });
    ASSERT_TRUE(harness.app().run_until([] { return !open_message_boxes().empty(); }));
    GtkMessageDialog* box = open_message_boxes().front();
    EXPECT_EQ(text_of(box), "Sure?");
    gtk_dialog_response(GTK_DIALOG(box), response);
    ASSERT_TRUE(harness.app().run_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value()) << answer->error().message;
    // Of the three responses, only OK gives true; cancelling and closing without a button both
    // give false.
    EXPECT_EQ(**answer, expected) << response;
  }
}

TEST(Window, SaveChooserStartsAtTheDefaultPathAndAnswersNullWhenCancelled) {
  Harness harness;
  Window* window = harness.loaded_main();
  ASSERT_NE(window, nullptr);
  const std::string path = ::testing::TempDir() + "skiff-saved.txt";
  std::optional<Result<nlohmann::json>> answer;
  // defaultPath is a full file path in the test's temporary folder; the chooser should open in
  // that folder with the file's name filled in.
  const nlohmann::json args = {{"options", {{"title", "Save it"}, {"defaultPath", path}}}};
  window->run_script(
      "return await window.__SKIFF__.invoke('plugin:dialog|save', " + args.dump() + ");",
      [&](Result<nlohmann::json> r) { answer.emplace(std::move(r)); });
  ASSERT_TRUE(harness.app().run_until([] { return open_file_chooser() != nullptr; }));
  GtkFileChooserDialog* chooser = open_file_chooser();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Save it");
  // The chooser fills in the name once it has read the folder.
  EXPECT_TRUE(harness.app().run_until([&] {
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool at_default = chosen && path == chosen;
    g_free(chosen);
    return at_default;
  }));
  // Cancelling resolves the command with null rather than rejecting it.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(harness.app().run_until([&] { return answer.has_value(); }));
  ASSERT_TRUE(answer->has_value()) << answer->error().message;
  EXPECT_EQ(**answer, nullptr);
}

TEST(Window, SnapshotShowsThePage) {
  Harness harness;
  Window* window = harness.loaded_main();
  ASSERT_NE(window, nullptr);
  std::optional<Result<Snapshot>> shot;
  window->snapshot([&](Result<Snapshot> s) { shot.emplace(std::move(s)); });
  ASSERT_TRUE(harness.app().run_until([&] { return shot.has_value(); }));
  ASSERT_TRUE(shot->has_value()) << shot->error().message;
  const Snapshot& snapshot = shot->value();
  EXPECT_GT(snapshot.width, 0);
  EXPECT_GT(snapshot.height, 0);
  // The page's background colour fills most of it, and the heading adds others.
  std::set<std::uint32_t> colours(snapshot.pixels.begin(), snapshot.pixels.end());
  EXPECT_GT(colours.size(), 1u);
  // 0xFF22AA66 is the page's #22aa66 background at full opacity, in the ARGB layout that Snapshot
  // uses.
  EXPECT_TRUE(colours.contains(0xFF22AA66u));
}

TEST(App, ReadySequenceCreatesWindowsThenSetsUpAssetsThenRunsTheHookOnce) {
  std::vector<std::string> events;
  // An asset source that serves nothing and only logs when setup() is called, so that call can be
  // ordered against the hook.
  struct CountingSource final : velmio::AssetSource {
    explicit CountingSource(std::vector<std::string>& log) : log(log) {}
    void setup() override { log.push_back("assets"); }
    std::optional<std::vector<std::uint8_t>> read_asset(std::string_view) const override {
      return std::nullopt;
    }
    void for_each_asset(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&)
        const override {}
    std::vector<velmio::CspHash> csp_hashes(std::string_view) const override { return {}; }
    std::vector<std::string>& log;
  };
  velmio::AppContext context = fixture_context();
  // Replaces the context's asset source with the logging one before the build.
  context.assets = std::make_unique<CountingSource>(events);

  Harness harness(
      [&](Builder& builder) {
        // The hook records whether the main window already exists, then asks for exit code 7 so
        // that run() returns.
        builder.setup([&](const AppHandle& app) -> Result<void> {
          events.push_back(app.window("main") ? "hook with window" : "hook without window");
          app.exit(7);
          return success();
        });
      },
      std::move(context));
  ASSERT_FALSE(harness.build_error()) << *harness.build_error();
  // run() returns the code that the hook passed to exit, which shows the hook ran inside the loop.
  EXPECT_EQ(harness.app().run(), 7);
  // The log shows assets set up before the hook, the window present when the hook runs, and a
  // single hook entry.
  EXPECT_EQ(events, (std::vector<std::string>{"assets", "hook with window"}));

  // Core modules come first, then the registered plug-ins in their order.
  std::vector<std::string> names;
  for (const auto& plugin : harness.app().plugins().plugins()) names.emplace_back(plugin->name());
  // app and window are core modules placed ahead of the three plug-ins that the harness
  // registered.
  EXPECT_EQ(names, (std::vector<std::string>{"app", "window", "dialog", "process", "updater"}));
}

TEST(App, PageEndsTheProgramWithItsExitCode) {
  Harness harness;
  Window* window = harness.loaded_main();
  ASSERT_NE(window, nullptr);
  // The script's own result is ignored because the program is asked to end; the test only waits
  // for the exit request.
  window->run_script("window.__SKIFF__.invoke('plugin:process|exit', { code: 3 });", [](auto) {});
  ASSERT_TRUE(harness.app().run_until([&] { return harness.app().exit_requested(); }));
  EXPECT_EQ(harness.app().exit_code(), 3);
}

TEST(App, ClosingTheLastWindowEndsTheProgram) {
  Harness harness;
  Window* window = harness.loaded_main();
  ASSERT_NE(window, nullptr);
  // gtk_window_close behaves as a user close, so it goes through the same close handling that
  // removes the window.
  gtk_window_close(gtk::native_window_of(window));
  ASSERT_TRUE(harness.app().run_until([&] { return harness.app().exit_requested(); }));
  // Closing the last window ends the program with code 0 and leaves the window list empty.
  EXPECT_EQ(harness.app().exit_code(), 0);
  EXPECT_TRUE(harness.app().windows().empty());
}

// Serves the fixture page over http on a free local port, as the development server would.
class PageServer {
 public:
  // Listens on port 0 so the system picks a free port, then reads the chosen port back from the
  // server's listening URIs to form the address. An empty address means setup failed.
  PageServer() : server_(soup_server_new(nullptr, nullptr)) {
    // The handler gets a pointer to answered_, which it increments once per request.
    soup_server_add_handler(server_, nullptr, &PageServer::answer, &answered_, nullptr);
    if (!listen(0)) return;
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    // The caller owns the URI list and each URI in it, hence the free_full with g_uri_unref.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (port_ > 0) address_ = "http://127.0.0.1:" + std::to_string(port_) + "/";
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  ~PageServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  const std::string& address() const { return address_; }
  // Stops answering, and starts again on the same port.
  void stop() { soup_server_disconnect(server_); }
  // Reuses the port found at construction, so the address the window already holds becomes
  // reachable again.
  bool restart() { return listen(static_cast<guint>(port_)); }
  int answered() const { return answered_; }

 private:
  // Reports a failure as a non-fatal test failure and returns false; the GError has to be freed.
  bool listen(guint port) {
    GError* error = nullptr;
    if (soup_server_listen_local(server_, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) return true;
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return false;
  }

  // Every path gets the same page with status 200. SOUP_MEMORY_STATIC fits because kPage is a
  // string literal that outlives the server.
  static void answer(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                     gpointer answered) {
    ++*static_cast<int*>(answered);
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kPage,
                                     std::strlen(kPage));
  }

  SoupServer* server_;
  int port_ = 0;
  std::string address_;
  int answered_ = 0;
};

TEST(App, DevelopmentModeLoadsTheDevelopmentServerAsLocalContent) {
  PageServer server;
  ASSERT_FALSE(server.address().empty());
  velmio::AppContext context = fixture_context();
  // dev_server_url together with dev_server(true) makes the window load from this server instead
  // of the asset protocol.
  context.config.dev_server_url = velmio::Url::parse(server.address()).value();
  Harness harness([](Builder& builder) { builder.dev_server(true); }, std::move(context));
  ASSERT_FALSE(harness.build_error()) << *harness.build_error();
  Window* window = harness.loaded_main();
  ASSERT_NE(window, nullptr);
  // The page path index.html is appended to the server's address.
  EXPECT_EQ(window->uri(), server.address() + "index.html");
  // The bridge treats the development server's page as local content, so the app command is
  // allowed.
  EXPECT_EQ(harness.invoke(*window, "plugin:app|name"), "Velmio");
}

TEST(App, DevelopmentWindowRetriesUntilItsServerAnswers) {
  PageServer server;
  ASSERT_FALSE(server.address().empty());
  // The server stops listening before the application is built, so the window's first load fails.
  server.stop();
  velmio::AppContext context = fixture_context();
  context.config.dev_server_url = velmio::Url::parse(server.address()).value();
  Harness harness([](Builder& builder) { builder.dev_server(true); }, std::move(context));
  ASSERT_FALSE(harness.build_error()) << *harness.build_error();
  // Waits until a load error is recorded, which shows that a failed attempt happened.
  ASSERT_TRUE(harness.app().run_until([&] {
    Window* window = harness.app().window("main");
    return window && window->load_error();
  }));

  // Once the server has answered, the window's load in flight is the one that succeeds.
  ASSERT_TRUE(server.restart());
  Window* window = harness.app().window("main");
  // Needs the server to have answered, no load in progress, and no recorded error. Each new
  // attempt clears the error when it starts, so a later failure would show up here.
  ASSERT_TRUE(harness.app().run_until([&] {
    return server.answered() > 0 && !webkit_web_view_is_loading(gtk::web_view_of(window)) &&
           !window->load_error();
  }));
  EXPECT_EQ(window->uri(), server.address() + "index.html");
  EXPECT_EQ(harness.eval(*window, "return document.title").value(), "fixture");
}

TEST(App, WindowsAcceptNoAutomationUnlessAsked) {
  Harness harness;
  Window* main = harness.loaded_main();
  ASSERT_NE(main, nullptr);
  // Neither the view nor its web context accepts automation unless the builder asked for it.
  EXPECT_FALSE(webkit_web_view_is_controlled_by_automation(gtk::web_view_of(main)));
  EXPECT_FALSE(webkit_web_context_is_automation_allowed(
      webkit_web_view_get_context(gtk::web_view_of(main))));
}

// Only a program linked with the test switch lets a driver take the window; this file is built
// both ways, and each program checks its own side.
#ifdef SKIFF_WINDOW_TEST_AUTOMATION
TEST(App, TestBuildLetsAnAutomationSessionDriveTheWindow) {
  Harness harness([](Builder& builder) { builder.automation(true); });
  ASSERT_EQ(harness.build_error(), std::nullopt);
  Window* main = harness.loaded_main();
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(webkit_web_view_is_controlled_by_automation(gtk::web_view_of(main)));
  EXPECT_TRUE(webkit_web_context_is_automation_allowed(
      webkit_web_view_get_context(gtk::web_view_of(main))));
}
#else
TEST(App, RefusesAutomationWithoutTheTestSwitch) {
  Harness harness([](Builder& builder) { builder.automation(true); });
  // Without the switch, asking for automation makes the build itself fail with this message.
  EXPECT_EQ(harness.build_error(),
            "automation sessions are refused: this framework was built without the test switch "
            "SKIFF_AUTOMATION");
}
#endif

TEST(App, BuildFailsWhenTheUpdaterRefusesAnInsecureEndpoint) {
  velmio::AppContext context = fixture_context();
  // A plain http endpoint is refused when the updater initializes, which fails the whole build.
  context.config.plugins["updater"]["endpoints"] = {"http://velmio.app/updates/latest.json"};
  Harness refused({}, std::move(context));
  ASSERT_TRUE(refused.build_error());
  EXPECT_NE(refused.build_error()->find(velmio::kInsecureEndpointMessage), std::string::npos)
      << *refused.build_error();

  velmio::AppContext allowed_context = fixture_context();
  allowed_context.config.plugins["updater"]["endpoints"] = {
      "http://velmio.app/updates/latest.json"};
  // The same endpoint is accepted once the configuration opts into insecure transport.
  allowed_context.config.plugins["updater"]["dangerousInsecureTransportProtocol"] = true;
  Harness allowed({}, std::move(allowed_context));
  EXPECT_FALSE(allowed.build_error()) << *allowed.build_error();
}

TEST(AppDeathTest, FailingSetupHookStopsTheProgram) {
  // The threadsafe style runs the death test in a fresh copy of the test program, which suits a
  // process that uses GTK and other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The failing hook makes run() panic. The child exits with status 101 and prints the report,
  // with the failure's message on the line after the source location.
  EXPECT_EXIT(
      {
        Harness harness([](Builder& builder) {
          builder.setup([](const AppHandle&) -> Result<void> { return Error{"no update task"}; });
        });
        harness.app().run();
      },
      ::testing::ExitedWithCode(101), "panicked at .*\nFailed to setup app: no update task");
}

}  // namespace
}  // namespace skiff
