/*
 * Checks the ordering and replacement rule of registration. A parametrized test feeds each name
 * list into both a PluginRegistry and a Builder and expects the same resulting order from each. A
 * second test checks that the later object wins and that lookup is exact.
 */
#include "framework/plugin_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/builder.h"

namespace skiff {
namespace {

// A plug-in that only has a name and remembers which registration made it.
class NamedPlugin final : public Plugin {
 public:
  NamedPlugin(std::string name, int generation) : name_(std::move(name)), generation_(generation) {}
  std::string_view name() const override { return name_; }
  bool handles(std::string_view) const override { return false; }
  void invoke(Invocation) override {}
  int generation() const { return generation_; }

 private:
  std::string name_;
  int generation_;
};

std::vector<std::string> names(const PluginRegistry& registry) {
  std::vector<std::string> result;
  for (const auto& plugin : registry.plugins()) result.emplace_back(plugin->name());
  return result;
}

struct RegistrationCase {
  std::vector<std::string> registered;
  std::vector<std::string> expected;
  // Gives GoogleTest a readable label for each case: the registered names, separated by spaces.
  friend void PrintTo(const RegistrationCase& c, std::ostream* out) {
    for (const auto& name : c.registered) *out << name << ' ';
  }
};

class RegistrationOrder : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(RegistrationOrder, KeepsOrderAndMovesReRegisteredNamesToTheEnd) {
  PluginRegistry registry;
  Builder builder;
  int generation = 0;
  for (const auto& name : GetParam().registered) {
    // The registry and the builder get plug-ins with the same generation number, so the builder is
    // held to the registry's ordering rule.
    registry.add(std::make_unique<NamedPlugin>(name, ++generation));
    builder.plugin(std::make_unique<NamedPlugin>(name, generation));
  }
  EXPECT_EQ(names(registry), GetParam().expected);
  EXPECT_EQ(names(builder.plugins()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, RegistrationOrder,
    ::testing::Values(RegistrationCase{{"dialog", "process", "updater"},
                                       {"dialog", "process", "updater"}},
                      RegistrationCase{{"dialog", "process", "dialog"}, {"process", "dialog"}},
                      RegistrationCase{{"a", "b", "c", "a", "b"}, {"c", "a", "b"}},
                      RegistrationCase{{"updater", "updater"}, {"updater"}},
                      RegistrationCase{{}, {}}));

TEST(PluginRegistry, ReRegisteringReplacesTheEarlierObject) {
  PluginRegistry registry;
  registry.add(std::make_unique<NamedPlugin>("dialog", 1));
  registry.add(std::make_unique<NamedPlugin>("process", 2));
  registry.add(std::make_unique<NamedPlugin>("dialog", 3));
  ASSERT_EQ(registry.size(), 2u);
  // Generation 3 shows that the object registered last replaced the first "dialog". The cast holds
  // because every entry here is a NamedPlugin.
  EXPECT_EQ(static_cast<NamedPlugin*>(registry.find("dialog"))->generation(), 3);
  EXPECT_EQ(registry.find("updater"), nullptr);
  // Lookup is case-sensitive, so "Dialog" finds nothing.
  EXPECT_EQ(registry.find("Dialog"), nullptr);
}

}  // namespace
}  // namespace skiff
