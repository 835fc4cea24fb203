#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "context/label_pattern.h"

namespace velmio {

// Content the application serves itself (its asset protocol).
struct LocalContent {};

// Remote pages whose address the pattern accepts. The compiled pattern is shared by every copy
// of the grant. The pattern is a whole-address wildcard pattern (see LabelPattern).
struct RemoteContent {
  std::string source;
  std::shared_ptr<const LabelPattern> compiled;
};

using GrantOrigin = std::variant<LocalContent, RemoteContent>;

// One grant of a command: who may call it.
struct CommandGrant {
  GrantOrigin origin;
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
  std::optional<std::uint64_t> scope_ref;  // into CommandGrantTable::scopes_by_ref
};

struct ScopeValues {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// Command key ("plugin:window|title") to its grants. std::map compares keys byte-wise, so
// "plugin:menu|remove" sorts before "plugin:menu|remove_at" and a lookup never matches a prefix.
using CommandGrantMap = std::map<std::string, std::vector<CommandGrant>>;

// The resolved outcome of the build's permission choice.
struct CommandGrantTable {
  CommandGrantMap allowed_grants;
  CommandGrantMap denied_grants;
  std::unordered_map<std::uint64_t, ScopeValues> scopes_by_ref;
  std::unordered_map<std::string, ScopeValues> scopes_by_name;
  // Whether the application's own commands (no "plugin:" prefix) from local content are checked
  // against the table too.
  bool check_app_commands = false;
};

// Who is calling: the application's own content, or a remote page with its address.
struct CallerOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string address;  // only for Remote

  static CallerOrigin local_content() { return {Kind::Local, {}}; }
  static CallerOrigin remote_content(std::string address) {
    return {Kind::Remote, std::move(address)};
  }
};

// Whether a grant's origin admits the caller: local grants only local calls, remote grants only
// remote calls whose address their pattern accepts.
bool origin_matches(const GrantOrigin& grant_origin, const CallerOrigin& caller);

}  // namespace velmio
