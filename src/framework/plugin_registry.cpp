/*
 * Keeps the plug-ins as an owned vector in registration order. add replaces an entry by name, find
 * looks one up by exact name, and take_all empties the registry.
 */
#include "framework/plugin_registry.h"

#include <algorithm>
#include <utility>

#include "framework/plugin.h"

namespace skiff {

// These are defined out of line so that destroying the unique_ptr<Plugin> vector happens where
// Plugin is a complete type; the header only declares it.
PluginRegistry::PluginRegistry() = default;
PluginRegistry::PluginRegistry(PluginRegistry&&) noexcept = default;
PluginRegistry& PluginRegistry::operator=(PluginRegistry&&) noexcept = default;
PluginRegistry::~PluginRegistry() = default;

std::vector<std::unique_ptr<Plugin>> PluginRegistry::take_all() {
  return std::exchange(plugins_, {});
}

void PluginRegistry::add(std::unique_ptr<Plugin> plugin) {
  if (!plugin) return;
  // Removing before appending keeps names unique and moves a re-registered name to the end. The
  // name comparison is case-sensitive.
  std::erase_if(plugins_, [&](const auto& entry) { return entry->name() == plugin->name(); });
  plugins_.push_back(std::move(plugin));
}

Plugin* PluginRegistry::find(std::string_view name) const {
  auto found = std::find_if(plugins_.begin(), plugins_.end(),
                            [&](const auto& entry) { return entry->name() == name; });
  return found == plugins_.end() ? nullptr : found->get();
}

}  // namespace skiff
