#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_store.h"
#include "base/result.h"
#include "context/access_authority.h"
#include "context/app_config.h"
#include "context/asset_source.h"
#include "context/package_identity.h"
#include "context/window_icon.h"

namespace velmio {

// Everything the application starts from, fixed when the program is built. Built once on the
// context thread, then owned by the framework and never changed.
struct AppContext {
  AppConfig config;
  PackageIdentity package_info;
  std::optional<std::vector<std::uint8_t>> extra_bytes;  // never filled by this program
  std::optional<WindowIcon> default_window_icon;         // absent when the icon did not load
  AccessAuthority access_authority;
  std::unique_ptr<AssetSource> assets;
  std::optional<std::span<const std::string_view>> extra_list;  // never filled by this program
};

inline constexpr std::string_view kUnwrapFailure = "called `Result::unwrap()` on an `Err` value";

// The error that stops the context build when a constant text does not parse: kUnwrapFailure,
// ": " and the parser's error. The context thread reports it as its panic.
Error context_build_error(std::string_view parser_error);

// The three texts the build parses; the built-in ones are constants of the program.
struct ContextTexts {
  std::string_view dev_server_address;
  std::string_view version;
  std::vector<std::string_view> window_patterns;  // of every command grant
};
ContextTexts built_in_context_texts();

// The whole context, with `store` as its asset source, or the error that stopped the build
// (context_build_error); nothing of a stopped build is kept.
Result<AppContext> build_app_context(AssetStore store);

// The same with the parsed texts and the icon source given, for checking the build's failure
// paths.
Result<AppContext> build_app_context(AssetStore store, const ContextTexts& texts,
                                     const IconResourceLoader& icons);

// The body of the shell's one-shot context thread: builds the context and returns it.
Result<AppContext> context_thread_body(AssetStore store);

}  // namespace velmio
