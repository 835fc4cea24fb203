#include "cpp_writer.h"

#include <charconv>
#include <sstream>
#include <type_traits>

#include "context/config_names.h"

namespace velmio::generator {
namespace {

using Json = nlohmann::json;

std::string number(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // Keep it a floating-point literal.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string boolean(bool value) { return value ? "true" : "false"; }

template <class T, class F>
std::string optional(const std::optional<T>& value, F&& write) {
  return value ? write(*value) : "std::nullopt";
}

std::string optional_text(const std::optional<std::string>& value) {
  return optional(value, [](const std::string& s) { return "std::string(" + cpp_string(s) + ")"; });
}

std::string optional_number(const std::optional<double>& value) { return optional(value, number); }

std::string color(const Color& c) {
  return "Color{" + std::to_string(c.red) + ", " + std::to_string(c.green) + ", " +
         std::to_string(c.blue) + ", " + std::to_string(c.alpha) + "}";
}

std::string identifier16(const Identifier16& id) {
  std::string out = "Identifier16{";
  for (std::size_t i = 0; i < id.size(); ++i) out += (i ? ", " : "") + std::to_string(id[i]);
  return out + "}";
}

std::string prevent_overflow(const PreventOverflow& value) {
  if (const bool* on = std::get_if<bool>(&value)) return "PreventOverflow{" + boolean(*on) + "}";
  const auto& margin = std::get<PreventOverflowMargin>(value);
  return "PreventOverflow{PreventOverflowMargin{" + number(margin.width) + ", " +
         number(margin.height) + "}}";
}

std::string effects(const WindowEffects& e) {
  std::string list = "{";
  for (std::size_t i = 0; i < e.effects.size(); ++i) {
    list += (i ? ", " : "") + cpp_string(e.effects[i]);
  }
  list += "}";
  return "WindowEffects{" + list + ", " + optional_text(e.state) + ", " +
         optional_number(e.radius) + ", " + optional(e.color, color) + "}";
}

// The choice looked up by its text in its table (context/config_names.h) while the generated
// source compiles.
template <class E>
std::string choice(E value) {
  return std::string(table_name_of(value)) + ".value(" + cpp_string(names_of(value).text(value)) +
         ")";
}

// A C++ expression for one window setting's value.
template <class T>
std::string expression(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return boolean(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return number(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return cpp_string(value);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return optional_text(value);
  } else if constexpr (std::is_enum_v<T>) {
    return choice(value);
  } else if constexpr (std::is_same_v<T, PreventOverflow>) {
    return prevent_overflow(value);
  } else if constexpr (std::is_same_v<T, WindowPosition>) {
    return "WindowPosition{" + number(value.x) + ", " + number(value.y) + "}";
  } else if constexpr (std::is_same_v<T, WindowEffects>) {
    return effects(value);
  } else if constexpr (std::is_same_v<T, Color>) {
    return color(value);
  } else if constexpr (std::is_same_v<T, Identifier16>) {
    return identifier16(value);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return "std::filesystem::path(" + cpp_string(value.string()) + ")";
  } else {
    return optional(value, [](const typename T::value_type& v) { return expression(v); });
  }
}

// Every field, in declared order, so that the record is written whole.
void write_window(std::ostream& out, const WindowDefinition& w) {
  const auto field = [&out](std::string_view name, const std::string& value) {
    out << "    window." << name << " = " << value << ";\n";
  };
  // A URL written as its text, parsed when the context is built; a failed parse stops the build.
  const auto url_field = [&out](std::string_view name, const Url& url, std::string_view wrapper) {
    out << "    {\n"
        << "      auto url = build_steps::parse_constant_url(" << cpp_string(url.href()) << ");\n"
        << "      if (!url) return url.error();\n"
        << "      window." << name << " = " << wrapper << "{std::move(*url)};\n"
        << "    }\n";
  };
  for_each_window_field([&](const auto& setting) {
    const auto& value = w.*setting.member;
    using T = std::remove_cvref_t<decltype(value)>;
    if constexpr (std::is_same_v<T, WindowUrl>) {
      if (const auto* path = std::get_if<AppPathUrl>(&value)) {
        field(setting.member_name, "AppPathUrl{" + cpp_string(path->path) + "}");
      } else if (const auto* external = std::get_if<ExternalUrl>(&value)) {
        url_field(setting.member_name, external->url, "ExternalUrl");
      } else {
        url_field(setting.member_name, std::get<CustomProtocolUrl>(value).url, "CustomProtocolUrl");
      }
    } else if constexpr (std::is_same_v<T, std::optional<Url>>) {
      if (value) {
        url_field(setting.member_name, *value, "std::optional<Url>");
      } else {
        field(setting.member_name, "std::nullopt");
      }
    } else {
      field(setting.member_name, expression(value));
    }
  });
}

// A C++ expression that builds `value` member by member (nothing is parsed at run time).
std::string json_expression(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      std::string out = "[] { nlohmann::json o = nlohmann::json::object(); ";
      for (const auto& [key, member] : value.items()) {
        out += "o[" + cpp_string(key) + "] = " + json_expression(member) + "; ";
      }
      return out + "return o; }()";
    }
    case Json::value_t::array: {
      std::string out = "[] { nlohmann::json a = nlohmann::json::array(); ";
      for (const auto& item : value) out += "a.push_back(" + json_expression(item) + "); ";
      return out + "return a; }()";
    }
    case Json::value_t::string:
      return "nlohmann::json(std::string(" + cpp_string(value.get<std::string>()) + "))";
    case Json::value_t::boolean:
      return "nlohmann::json(" + boolean(value.get<bool>()) + ")";
    case Json::value_t::number_integer:
      return "nlohmann::json(std::int64_t{" + std::to_string(value.get<std::int64_t>()) + "})";
    case Json::value_t::number_unsigned:
      return "nlohmann::json(std::uint64_t{" + std::to_string(value.get<std::uint64_t>()) + "u})";
    case Json::value_t::number_float:
      return "nlohmann::json(" + number(value.get<double>()) + ")";
    default:
      return "nlohmann::json(nullptr)";
  }
}

std::string text_list(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + cpp_string(items[i]);
  return out + "}";
}

std::string view_array(const char* name, const std::vector<std::string>& items) {
  if (items.empty()) {
    return "constexpr std::span<const std::string_view> " + std::string(name) + "{};\n";
  }
  std::string out = "constexpr std::string_view " + std::string(name) + "[] = {\n";
  for (const std::string& item : items) out += "    " + cpp_string(item) + ",\n";
  return out + "};\n";
}

void write_config(std::ostream& out, const BuildConfig& c) {
  out << "Result<AppConfig> make_app_config(const ContextTexts& texts) {\n"
      << "  AppConfig config;\n"
      << "  config.identifier = " << cpp_string(c.identifier) << ";\n"
      << "  config.product_name = " << cpp_string(c.product_name) << ";\n"
      << "  config.version = " << cpp_string(c.version) << ";\n";
  for (const WindowDefinition& window : c.windows) {
    out << "  {\n    WindowDefinition window;\n";
    write_window(out, window);
    out << "    config.windows.push_back(std::move(window));\n  }\n";
  }
  out << "  auto dev_server_url = build_steps::parse_constant_url(texts.dev_server_address);\n"
      << "  if (!dev_server_url) return dev_server_url.error();\n"
      << "  config.dev_server_url = std::move(*dev_server_url);\n"
      << "  config.frontend_dist = std::filesystem::path(" << cpp_string(c.frontend_dist) << ");\n"
      << "  config.packaging.icons = " << text_list(c.icons) << ";\n"
      << "  config.packaging.windows.webview_runtime_mode = " << choice(c.webview_runtime_mode)
      << ";\n";
  if (c.fixed_runtime_folder) {
    out << "  config.packaging.windows.fixed_runtime_folder = std::filesystem::path("
        << cpp_string(*c.fixed_runtime_folder) << ");\n";
  }
  out << "  config.security.content_security_policy = "
      << optional_text(c.security.content_security_policy) << ";\n"
      << "  config.security.freeze_prototype = " << boolean(c.security.freeze_prototype) << ";\n"
      << "  config.security.expose_global_api = " << boolean(c.security.expose_global_api) << ";\n"
      << "  config.security.file_protocol = " << boolean(c.security.file_protocol) << ";\n";
  for (const auto& [name, settings] : c.plugins.items()) {
    out << "  config.plugins.emplace(" << cpp_string(name) << ", " << json_expression(settings)
        << ");\n";
  }
  out << "  return config;\n}\n\n";
}

void write_catalogues(std::ostream& out, const CatalogueMap& catalogues) {
  std::size_t index = 0;
  for (const auto& [key, catalogue] : catalogues) {
    out << "// " << key << "\n"
        << "void insert_catalogue_" << index++ << "(CatalogueMap& catalogues) {\n"
        << "  PluginPermissions catalogue;\n";
    if (catalogue.default_group) {
      const PermissionGroup& group = *catalogue.default_group;
      out << "  catalogue.default_group = PermissionGroup{" << cpp_string(group.group_id) << ", "
          << cpp_string(group.description) << ", " << text_list(group.members) << "};\n";
    }
    for (const auto& [id, entry] : catalogue.permissions) {
      out << "  build_steps::add_permission(catalogue, " << cpp_string(id) << ", "
          << text_list(entry.allowed_commands) << ", " << text_list(entry.denied_commands)
          << ");\n";
    }
    out << "  catalogues.insert_or_assign(" << cpp_string(key) << ", std::move(catalogue));\n"
        << "}\n\n";
  }
  out << "CatalogueMap make_catalogues() {\n  CatalogueMap catalogues;\n";
  for (std::size_t i = 0; i < catalogues.size(); ++i) {
    out << "  insert_catalogue_" << i << "(catalogues);\n";
  }
  out << "  return catalogues;\n}\n\n";
}

void write_table(std::ostream& out, const PermissionGrant& grant, const ResolvedGrant& resolved) {
  out << view_array("kWebviewPatterns", grant.webviews) << "\n"
      << view_array("kAllowedCommands", resolved.allowed_keys) << "\n"
      << view_array("kDeniedCommands", resolved.denied_keys) << "\n"
      << "Result<CommandGrantTable> make_command_grant_table(const ContextTexts& texts) {\n"
      << "  auto grants = build_steps::local_grants(texts.window_patterns, kWebviewPatterns);\n"
      << "  if (!grants) return grants.error();\n"
      << "  CommandGrantTable table;\n"
      << "  for (std::string_view key : kAllowedCommands) {\n"
      << "    table.allowed_grants.insert_or_assign(std::string(key), *grants);\n"
      << "  }\n"
      << "  for (std::string_view key : kDeniedCommands) {\n"
      << "    table.denied_grants.insert_or_assign(std::string(key), *grants);\n"
      << "  }\n"
      << "  table.check_app_commands = false;\n"
      << "  return table;\n}\n\n";
}

}  // namespace

std::string cpp_string(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F && c != '?') {  // '?' would risk trigraph-like warnings
      out += ch;
    } else {
      // Three octal digits always end the escape, whatever follows.
      const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)),
                             static_cast<char>('0' + ((c >> 3) & 7)),
                             static_cast<char>('0' + (c & 7))};
      out.append(digits, 4);
    }
  }
  return out + "\"";
}

std::string write_context_source(const BuildConfig& config, const CatalogueMap& catalogues,
                                 const PermissionGrant& grant, const ResolvedGrant& resolved) {
  std::ostringstream out;
  out << "// Written by the context generator from config/ and the permission catalogues.\n"
         "// Do not edit: change those files instead.\n\n"
         "#include <cstdint>\n#include <filesystem>\n#include <memory>\n#include <span>\n"
         "#include <string>\n#include <string_view>\n#include <utility>\n\n"
         "#include \"context/app_context.h\"\n#include \"context/build_steps.h\"\n"
         "#include \"context/config_names.h\"\n\n"
         "namespace velmio {\nnamespace {\n\n";
  write_config(out, config);
  write_catalogues(out, catalogues);
  write_table(out, grant, resolved);
  out << "}  // namespace\n\n"
      << "ContextTexts built_in_context_texts() {\n"
      << "  return ContextTexts{" << cpp_string(config.dev_server_address) << ", "
      << cpp_string(config.version) << ", {";
  for (std::size_t i = 0; i < grant.windows.size(); ++i) {
    out << (i ? ", " : "") << cpp_string(grant.windows[i]);
  }
  out << "}};\n}\n\n"
      << "Result<AppContext> build_app_context(AssetStore store, const ContextTexts& texts,\n"
      << "                                     const IconResourceLoader& icons) {\n"
      << "  auto config = make_app_config(texts);\n"
      << "  if (!config) return config.error();\n"
      << "  std::unique_ptr<AssetSource> assets =\n"
      << "      std::make_unique<EmbeddedAssetSource>(std::move(store));\n"
      << "  std::optional<WindowIcon> icon = build_steps::load_icon_or_nothing(icons);\n"
      << "  auto version = build_steps::parse_constant_version(texts.version);\n"
      << "  if (!version) return version.error();\n"
      << "  PackageIdentity package_info{" << cpp_string(config.product_name)
      << ", std::move(*version), " << cpp_string(config.package_authors) << ", "
      << cpp_string(config.package_description) << ", " << cpp_string(config.package_name) << "};\n"
      << "  CatalogueMap catalogues = make_catalogues();\n"
      << "  auto table = make_command_grant_table(texts);\n"
      << "  if (!table) return table.error();\n"
      << "  AccessAuthority authority(std::move(catalogues), std::move(*table));\n"
      << "  return AppContext{std::move(*config),    std::move(package_info), std::nullopt,\n"
      << "                    std::move(icon),       std::move(authority),    std::move(assets),\n"
      << "                    std::nullopt};\n"
      << "}\n\n"
      << "Result<AppContext> build_app_context(AssetStore store) {\n"
      << "  const std::unique_ptr<IconResourceLoader> icons = platform_icon_loader();\n"
      << "  return build_app_context(std::move(store), built_in_context_texts(), *icons);\n"
      << "}\n\n"
      << "}  // namespace velmio\n";
  return out.str();
}

std::string write_icon_source(const std::vector<std::uint8_t>& png) {
  std::ostringstream out;
  out << "// Written by the context generator from the application icon. Do not edit.\n\n"
         "#include \"context/embedded_icon.h\"\n\nnamespace velmio {\n";
  if (png.empty()) {
    out << "\nstd::span<const std::uint8_t> embedded_icon_png() { return {}; }\n";
  } else {
    out << "namespace {\nconstexpr std::uint8_t kIconPng[] = {";
    for (std::size_t i = 0; i < png.size(); ++i) {
      out << (i % 20 == 0 ? "\n    " : " ") << static_cast<unsigned>(png[i]) << ",";
    }
    out << "\n};\n}  // namespace\n\n"
           "std::span<const std::uint8_t> embedded_icon_png() { return kIconPng; }\n";
  }
  out << "\n}  // namespace velmio\n";
  return out.str();
}

}  // namespace velmio::generator
