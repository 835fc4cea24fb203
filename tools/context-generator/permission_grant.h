#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.h"
#include "context/permissions.h"

namespace velmio::generator {

// The build's permission choice: what the listed windows' (and web views') local content may
// call, as permission or group references ("core:default", "dialog:allow-open").
struct PermissionGrant {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;
};

// {"windows": ["main"], "webviews": [], "origin": "local", "permissions": [...]}. Only local
// content can be granted.
Result<PermissionGrant> read_grant(const nlohmann::json& file);

// The command keys the grant reaches, each list sorted byte-wise and without repeats.
struct ResolvedGrant {
  std::vector<std::string> allowed_keys;
  std::vector<std::string> denied_keys;
};

// Expands every reference of the grant through the catalogues' groups down to permissions, and
// turns the commands they allow and deny into command keys.
Result<ResolvedGrant> resolve_grant(const CatalogueMap& catalogues, const PermissionGrant& grant);

// Success when the resolved keys are exactly the expected table (in any order); otherwise an
// error listing what is missing and what is extra.
Result<void> compare_with_table(const ResolvedGrant& resolved,
                                const std::vector<std::string>& table);

}  // namespace velmio::generator
