// Writes the C++ source of the application context from the build configuration, the permission
// grant and the permission catalogues, and fails the build when they do not hold together.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "catalogue_file.h"
#include "cpp_writer.h"
#include "permission_grant.h"

namespace {

namespace fs = std::filesystem;
using velmio::Error;
using velmio::Result;

// Paths taken from the command line; only `icon` may be absent, and `catalogues` collects every
// `--catalogue` value in the order given.
struct Options {
  fs::path config;
  fs::path grant;
  fs::path table;
  std::vector<fs::path> catalogues;
  std::optional<fs::path> icon;
  fs::path context_out;
  fs::path icon_out;
};

constexpr const char* kUsage =
    "usage: velmio-context-generator --config app.json --grant permission-grant.json\n"
    "         --table allowed-commands.json --catalogue file.json... [--icon icon.png]\n"
    "         --context-out app_context_generated.cpp --icon-out embedded_icon.cpp\n";

// Every flag takes exactly one value from the next argument. A repeated flag keeps its last value,
// except `--catalogue`, which appends. Any error returned here makes main print the usage text and
// exit with status 2.
Result<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // A flag in last position fails here instead of being read with an empty value.
    if (i + 1 >= argc) return Error{"missing value after " + flag};
    const fs::path value = argv[++i];
    if (flag == "--config") {
      options.config = value;
    } else if (flag == "--grant") {
      options.grant = value;
    } else if (flag == "--table") {
      options.table = value;
    } else if (flag == "--catalogue") {
      options.catalogues.push_back(value);
    } else if (flag == "--icon") {
      options.icon = value;
    } else if (flag == "--context-out") {
      options.context_out = value;
    } else if (flag == "--icon-out") {
      options.icon_out = value;
    } else {
      return Error{"unknown option " + flag};
    }
  }
  // The icon is the only option that may be left out.
  if (options.config.empty() || options.grant.empty() || options.table.empty() ||
      options.catalogues.empty() || options.context_out.empty() || options.icon_out.empty()) {
    return Error{"missing options"};
  }
  return options;
}

// Only nlohmann parse exceptions are caught; they come back as an Error prefixed with the file
// path, so every caller can pass the message on unchanged.
Result<nlohmann::json> read_json(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return Error{"cannot read " + path.string()};
  try {
    return nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    return Error{path.string() + ": " + e.what()};
  }
}

// Binary mode keeps the bytes exactly as stored, with no newline translation.
Result<std::vector<std::uint8_t>> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"cannot read " + path.string()};
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes only when the text changed, so that an unchanged context is not recompiled.
bool write_if_changed(const fs::path& path, const std::string& text) {
  std::ifstream existing(path, std::ios::binary);
  if (existing) {
    std::ostringstream old;
    old << existing.rdbuf();
    // An identical file is left untouched, so its timestamp stays and the build sees nothing to
    // rebuild.
    if (old.str() == text) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // False when the file could not be opened or written.
  return static_cast<bool>(out);
}

// Exit status 1 marks failures in inputs, consistency or output; main keeps status 2 for bad
// command lines.
int fail(const std::string& message) {
  std::cerr << "context generator: " << message << "\n";
  return 1;
}

// Catalogues load first because the default-group check and grant resolution both need them. Then
// come the config, the grant, the table check and the icon. Nothing is written until every check
// has passed.
int run(const Options& options) {
  using namespace velmio::generator;

  std::vector<CatalogueFile> files;
  for (const fs::path& path : options.catalogues) {
    auto json = read_json(path);
    if (!json) return fail(json.error().message);
    auto file = read_catalogue(*json);
    if (!file) return fail(path.string() + ": " + file.error().message);
    files.push_back(std::move(*file));
  }
  // Merges the separately read catalogue files into one map keyed by catalogue name; a failure
  // here stops the build before any group is expanded.
  auto catalogues = collect_catalogues(std::move(files));
  if (!catalogues) return fail(catalogues.error().message);
  // Every default group must resolve, granted or not.
  for (const auto& [key, catalogue] : *catalogues) {
    // Expanding every catalogue's default group, even ungranted ones, reports broken groups early,
    // such as a group that contains itself.
    if (auto expanded = velmio::expand_group(*catalogues, key, velmio::kDefaultGroupId);
        !expanded) {
      return fail(expanded.error().message);
    }
  }

  auto config_json = read_json(options.config);
  if (!config_json) return fail(config_json.error().message);
  // The reader is also given the config file's own directory.
  auto config = read_build_config(*config_json, options.config.parent_path());
  if (!config) return fail(options.config.string() + ": " + config.error().message);

  auto grant_json = read_json(options.grant);
  if (!grant_json) return fail(grant_json.error().message);
  auto grant = read_grant(*grant_json);
  if (!grant) return fail(options.grant.string() + ": " + grant.error().message);
  auto resolved = resolve_grant(*catalogues, *grant);
  if (!resolved) return fail(resolved.error().message);

  auto table_json = read_json(options.table);
  if (!table_json) return fail(table_json.error().message);
  // The table must be a JSON array of key strings, such as ["plugin:app|name"]; any other shape
  // fails with the same message.
  if (!table_json->is_array()) return fail(options.table.string() + ": must be a list of keys");
  std::vector<std::string> table;
  for (const auto& key : *table_json) {
    if (!key.is_string()) return fail(options.table.string() + ": must be a list of keys");
    table.push_back(key.get<std::string>());
  }
  // The build fails when the resolved allowed keys and the table differ in any key, or when the
  // table repeats one.
  if (auto agreed = compare_with_table(*resolved, table); !agreed)
    return fail(agreed.error().message);

  // Without `--icon` the byte vector stays empty, and the icon source is still generated and
  // written from it.
  std::vector<std::uint8_t> icon;
  if (options.icon) {
    auto bytes = read_bytes(*options.icon);
    if (!bytes) return fail(bytes.error().message);
    icon = std::move(*bytes);
  }

  // The context source is written before the icon source; if it fails, the `||` skips writing the
  // icon.
  if (!write_if_changed(options.context_out,
                        write_context_source(*config, *catalogues, *grant, *resolved)) ||
      !write_if_changed(options.icon_out, write_icon_source(icon))) {
    return fail("cannot write the generated sources");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "context generator: " << options.error().message << "\n" << kUsage;
    return 2;
  }
  try {
    // Any standard exception escaping run becomes a plain failure with status 1 instead of ending
    // the program uncaught.
    return run(*options);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
