#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "context/app_config.h"
#include "context/window_definition.h"

namespace velmio::generator {

// The build configuration file, checked: every value that the program will parse or hand to a
// plug-in has been read the way the program reads it.
struct BuildConfig {
  std::string identifier;
  std::string product_name;
  std::string version;  // parses as a semantic version
  std::string package_name;
  std::string package_description;
  std::string package_authors;
  std::string dev_server_address;  // parses as a URL
  std::string frontend_dist;
  std::vector<WindowDefinition> windows;
  SecurityConfig security;
  std::vector<std::string> icons;
  WebviewRuntimeMode webview_runtime_mode = WebviewRuntimeMode::DownloadBootstrapper;
  std::optional<std::string> fixed_runtime_folder;
  // Plug-in name to its settings. The updater's `pubkeyFile` (a path beside the configuration)
  // has been replaced by `pubkey`: the base64 of that file.
  nlohmann::json plugins = nlohmann::json::object();
};

// `config_dir` resolves files the configuration names.
Result<BuildConfig> read_build_config(const nlohmann::json& file,
                                      const std::filesystem::path& config_dir);

// Standard base64 with padding.
std::string base64_encode(const std::string& bytes);

// A minisign public-key file: an "untrusted comment:" line, then base64 of "Ed", an 8-byte key
// id and a 32-byte Ed25519 key.
Result<void> check_minisign_public_key(const std::string& file_text);

}  // namespace velmio::generator
