#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.h"
#include "context/permissions.h"

namespace velmio::generator {

struct CatalogueFile {
  std::string key;  // "core:app"
  PluginPermissions catalogue;
};

// Reads one catalogue file:
//   {"catalogue": "core:app", "default": ["allow-version", ...],
//    "permissions": [{"identifier": "allow-version", "allow": ["version"]}, ...]}
// and checks the identifier rule: every permission is `allow-<command>` allowing exactly that
// command or `deny-<command>` denying it (with "-" for "_"), every command has both, and no
// identifier repeats. The dialog catalogue's `ask` and `confirm` permissions, which name the
// command `message`, are the one accepted exception.
Result<CatalogueFile> read_catalogue(const nlohmann::json& file);

// Adds the files' catalogues into one map; a key given twice is an error.
Result<CatalogueMap> collect_catalogues(std::vector<CatalogueFile> files);

}  // namespace velmio::generator
