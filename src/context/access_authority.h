#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/command_grants.h"
#include "context/permissions.h"

namespace velmio {

// Decides which host commands a page may call. Built once with the context and read-only after;
// the framework keeps it behind its own lock.
class AccessAuthority {
 public:
  AccessAuthority(CatalogueMap catalogues, CommandGrantTable table);

  // The grants of `command` that apply to a caller in the window `window_label` and web view
  // `webview_label`, in list order; nothing when the call is refused. The command text is looked
  // up whole and exactly; a denial (for the caller's origin) wins over any grant.
  std::optional<std::vector<CommandGrant>> match_grants(std::string_view command,
                                                        std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const CallerOrigin& origin) const;

  const CatalogueMap& catalogues() const { return catalogues_; }
  const CommandGrantMap& allowed_grants() const { return allowed_grants_; }
  const CommandGrantMap& denied_grants() const { return denied_grants_; }
  const std::unordered_map<std::uint64_t, ScopeValues>& scopes_by_ref() const {
    return scopes_by_ref_;
  }
  const std::unordered_map<std::string, ScopeValues>& scopes_by_name() const {
    return scopes_by_name_;
  }
  bool check_app_commands() const { return check_app_commands_; }

 private:
  CatalogueMap catalogues_;
  CommandGrantMap allowed_grants_;
  CommandGrantMap denied_grants_;
  std::unordered_map<std::uint64_t, ScopeValues> scopes_by_ref_;
  std::unordered_map<std::string, ScopeValues> scopes_by_name_;
  // One slot per scope reference, in ascending order, for resolved scopes.
  std::map<std::uint64_t, std::optional<ScopeValues>> scope_cache_;
  std::map<std::string, ScopeValues> scopes_by_name_cache_;
  bool check_app_commands_;
};

}  // namespace velmio
