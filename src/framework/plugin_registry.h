#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/plugin.h"

namespace skiff {

// The ordered list of plug-ins, each known by its name.
class PluginRegistry {
 public:
  // Appends `plugin`; an entry with the same name is removed first, so the newcomer goes last.
  void add(std::unique_ptr<Plugin> plugin);

  // The plug-in registered under `name`, or null.
  Plugin* find(std::string_view name) const;

  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
  // Hands every plug-in over, in order, and leaves the registry empty.
  std::vector<std::unique_ptr<Plugin>> take_all() { return std::exchange(plugins_, {}); }
  std::size_t size() const { return plugins_.size(); }

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace skiff
