// A host-command call as a page sends it over the bridge: read, checked against the program's own
// permission table for the calling window and page, handed to a plug-in and answered.
//
// Beside "every call gets exactly one answer", each call is judged by an oracle: it succeeds
// exactly when the grant, read here straight from config/ (permission-grant.json and
// allowed-commands.json, not through the access authority), allows that command for that window
// and that page, and its arguments do not ask the plug-in to leave it unanswered.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "context/app_context.h"
#include "framework/asset_protocol.h"
#include "framework/bridge_limits.h"
#include "framework/command_router.h"
#include "framework/plugin.h"
#include "framework/plugin_registry.h"

namespace {

using nlohmann::json;

// Takes every command of its name and answers with the arguments it was given, or leaves the call
// unanswered when they ask for it, so that the responder answers for it.
class EchoPlugin final : public skiff::Plugin {
 public:
  explicit EchoPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool handles(std::string_view) const override { return true; }
  void invoke(skiff::Invocation call) override {
    if (call.args.contains("drop")) return;
    call.responder.resolve(std::move(call.args));
  }

 private:
  std::string name_;
};

json read_config(const char* name) {
  std::ifstream file(std::filesystem::path(VELMIO_SOURCE_DIR) / "config" / name);
  json value = json::parse(file, nullptr, false);
  if (value.is_discarded()) std::abort();
  return value;
}

// The build's one grant, as its files state it: the commands of the table, for local content of
// the windows and web views it names by plain label.
struct GrantReading {
  GrantReading() {
    const json grant = read_config("permission-grant.json");
    local_only = grant.at("origin") == "local";
    for (const auto& label : grant.at("windows")) windows.insert(label.get<std::string>());
    for (const auto& label : grant.at("webviews")) webviews.insert(label.get<std::string>());
    for (const auto& command : read_config("allowed-commands.json")) {
      commands.push_back(command.get<std::string>());
    }
    for (const auto& labels : {windows, webviews}) {
      for (const auto& label : labels) {
        // A wildcard would need a pattern reading of its own.
        if (label.find_first_of("*?[") != std::string::npos) std::abort();
      }
    }
    if (!local_only || commands.empty()) std::abort();
  }

  bool allows(const std::string& command, const std::string& window, const std::string& webview,
              bool local_page) const {
    const bool listed = std::find(commands.begin(), commands.end(), command) != commands.end();
    return listed && local_page && (windows.contains(window) || webviews.contains(webview));
  }

  bool local_only = true;
  std::set<std::string> windows;
  std::set<std::string> webviews;
  std::vector<std::string> commands;
};

struct Bridge {
  Bridge() : context(velmio::context_thread_body(velmio::AssetStore{}).value()) {
    for (const char* name : {"app", "window", "webview", "event", "path", "menu", "tray", "image",
                             "resources", "dialog", "process", "updater"}) {
      plugins.add(std::make_unique<EchoPlugin>(name));
    }
    velmio::LocalContentRule local;
    local.scheme = std::string(skiff::kAssetScheme);
    local.host = "localhost";
    router = std::make_unique<skiff::CommandRouter>(context.access_authority, lock, plugins,
                                                    std::move(local));
  }
  velmio::AppContext context;
  std::mutex lock;
  skiff::PluginRegistry plugins;
  std::unique_ptr<skiff::CommandRouter> router;
};

template <std::size_t N>
std::string_view pick(FuzzedDataProvider& input, const std::array<std::string_view, N>& choices) {
  return choices[input.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// Letter case chosen bit by bit from `mask`.
std::string spelled(std::string_view text, std::uint8_t mask) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (mask & (1u << (i % 8)) && out[i] >= 'a' && out[i] <= 'z') {
      out[i] = static_cast<char>(out[i] - 'a' + 'A');
    }
  }
  return out;
}

struct Page {
  std::string address;
  bool local = false;  // the application's own content: its scheme and host, however spelled
};

// A page address put together from parts, so that whether it is the application's own content
// is known without reading it back: local exactly when the scheme is the asset protocol's and
// the host is "localhost" (letter case aside) after exactly "//", whatever user or valid port
// comes with them, and no NUL byte is in it.
Page draw_page(FuzzedDataProvider& input, std::string_view path_text) {
  static constexpr std::array<std::string_view, 7> kSchemes = {
      "velmio", "velmio", "http", "https", "file", "about", "velmio-app"};
  static constexpr std::array<std::string_view, 5> kSeparators = {"://", "://", ":/", ":///", ":"};
  static constexpr std::array<std::string_view, 4> kUsers = {"", "", "user@", "a:b@"};
  static constexpr std::array<std::string_view, 9> kHosts = {
      "localhost", "localhost", "localhost.", "localhost.example.com", "example.com",
      "127.0.0.1", "[::1]",     "",           "velmio.localhost"};
  static constexpr std::array<std::string_view, 5> kPorts = {"", "", ":8787", ":", ":65536"};

  // One choice per statement: the order of the draws is the input's layout.
  const std::string_view scheme_name = pick(input, kSchemes);
  const std::string scheme = spelled(scheme_name, input.ConsumeIntegral<std::uint8_t>());
  const std::string_view separator = pick(input, kSeparators);
  const std::string_view user = pick(input, kUsers);
  const std::string_view host_name = pick(input, kHosts);
  const std::string host = spelled(host_name, input.ConsumeIntegral<std::uint8_t>());
  const std::string_view port = pick(input, kPorts);
  const bool nul = input.ConsumeBool();
  const std::size_t nul_at = input.ConsumeIntegral<std::uint8_t>();

  // A path of characters every reader takes as they are.
  std::string path;
  for (const char c : path_text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("/._~-?#=&").find(c) != std::string_view::npos) {
      path += c;
    }
  }
  if (!path.empty() && path.front() != '/' && path.front() != '?' && path.front() != '#') {
    path.insert(0, 1, '/');
  }

  Page page;
  page.address =
      scheme + std::string(separator) + std::string(user) + host + std::string(port) + path;
  page.local = velmio::ascii_lowered(scheme) == skiff::kAssetScheme && separator == "://" &&
               velmio::ascii_lowered(host) == "localhost" && port != ":65536";
  if (nul) {
    page.address.insert(nul_at % (page.address.size() + 1), 1, '\0');
    page.local = false;
  }
  return page;
}

std::string draw_label(FuzzedDataProvider& input, std::string_view random) {
  static constexpr std::array<std::string_view, 7> kLabels = {"main",  "main", "Main", "main ",
                                                              "other", "",     "mai"};
  const std::size_t choice = input.ConsumeIntegralInRange<std::size_t>(0, kLabels.size());
  return choice == kLabels.size() ? std::string(random) : std::string(kLabels[choice]);
}

// A command from the table, one a byte or a word away from it, or any text at all.
std::string draw_command(FuzzedDataProvider& input, const GrantReading& grant,
                         std::string_view random) {
  const std::string& listed =
      grant.commands[input.ConsumeIntegralInRange<std::size_t>(0, grant.commands.size() - 1)];
  switch (input.ConsumeIntegralInRange(0, 9)) {
    case 0:
      return listed + "|extra";
    case 1:
      return listed + " ";
    case 2:
      return spelled(listed, 0x80);  // "plugiN:…"
    case 3:
      return listed.substr(std::string_view("plugin:").size());
    case 4: {
      std::string hyphens = listed;
      for (char& c : hyphens) c = c == '_' ? '-' : c;
      return hyphens;
    }
    case 5:
      return "plugin:window|close";  // a window command outside the default set
    case 6:
      return std::string(random);
    case 7:
      return listed.substr(0, listed.size() - 1);
    default:
      return listed;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Bridge bridge;
  static const GrantReading grant;

  FuzzedDataProvider input(data, size);
  // The choices come from the end of the input, the texts from its start.
  const bool raw = input.ConsumeBool();
  const std::string path_text = input.ConsumeRandomLengthString(64);
  const std::string random_label = input.ConsumeRandomLengthString(16);
  const std::string random_command = input.ConsumeRandomLengthString(64);
  const Page page = draw_page(input, path_text);
  const std::string window = draw_label(input, random_label);
  const std::string webview = input.ConsumeBool() ? window : draw_label(input, random_label);

  std::string request;
  if (raw) {
    request = input.ConsumeRemainingBytesAsString();
  } else {
    json args = json::object();
    if (input.ConsumeIntegralInRange(0, 7) == 0) args["drop"] = true;
    if (input.ConsumeBool()) args["text"] = path_text;
    json id = input.ConsumeBool() ? json(input.ConsumeIntegral<int>()) : json(random_label);
    request =
        json{{"id", id}, {"cmd", draw_command(input, grant, random_command)}, {"args", args}}.dump(
            -1, ' ', false, json::error_handler_t::replace);
  }

  int replies = 0;
  std::string reply_text;
  bridge.router->handle(request, skiff::Caller{window, webview, page.address}, nullptr,
                        [&](std::string reply) {
                          ++replies;
                          reply_text = std::move(reply);
                        });
  // Every call is answered, and only once, whatever it holds.
  if (replies != 1 || reply_text.empty()) std::abort();
  const json reply = json::parse(reply_text, nullptr, false);
  if (reply.is_discarded() || !reply.contains("ok") || !reply["ok"].is_boolean()) std::abort();
  const bool ok = reply["ok"].get<bool>();

  // The call as the bridge reads it; a text it cannot take as a call never succeeds.
  const json sent = json::parse(request, nullptr, false);
  const bool readable =
      skiff::check_bridge_message(request).has_value() && sent.is_object() &&
      sent.contains("cmd") && sent["cmd"].is_string() &&
      (!sent.contains("args") || sent["args"].is_object() || sent["args"].is_null());
  if (!readable) {
    if (ok) std::abort();
    return 0;
  }
  const std::string command = sent["cmd"].get<std::string>();
  const bool dropped =
      sent.contains("args") && sent["args"].is_object() && sent["args"].contains("drop");
  const bool allowed = grant.allows(command, window, webview, page.local);
  if (ok != (allowed && !dropped)) std::abort();
  if (raw) return 0;

  // Built calls: the answer echoes the id, and a refusal says why in the bridge's own words.
  if (reply["id"] != sent["id"]) std::abort();
  if (ok && reply["value"] != sent["args"]) std::abort();
  if (!allowed) {
    // The application's own commands from its own content are let through to a handler that
    // does not exist; every other unlisted call is refused by the table.
    const bool app_command_from_local = !command.starts_with("plugin:") && page.local;
    const std::string expected = app_command_from_local
                                     ? "Command " + command + " not found"
                                     : "Command " + command + " not allowed by ACL";
    if (reply["error"] != expected) std::abort();
  }
  return 0;
}
