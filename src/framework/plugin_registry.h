#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace skiff {

class Plugin;

// The ordered list of plug-ins, each known by its name. The plug-in interface is only declared
// here, so that the application's core can hold a registry without depending on it.
class PluginRegistry {
 public:
  PluginRegistry();
  PluginRegistry(PluginRegistry&&) noexcept;
  PluginRegistry& operator=(PluginRegistry&&) noexcept;
  ~PluginRegistry();

  // Appends `plugin`; an entry with the same name is removed first, so the newcomer goes last.
  void add(std::unique_ptr<Plugin> plugin);

  // The plug-in registered under `name`, or null.
  Plugin* find(std::string_view name) const;

  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
  // Hands every plug-in over, in order, and leaves the registry empty.
  std::vector<std::unique_ptr<Plugin>> take_all();
  std::size_t size() const { return plugins_.size(); }

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace skiff
