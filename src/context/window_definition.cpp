/*
 * Reads a window definition from a JSON object, one key at a time. for_each_window_field supplies
 * each setting's key and member pointer. reader_for then picks, by the member's type, a Reader
 * that checks one JSON value and stores it, and readers() gathers these into a table built once.
 * read_window_definition runs the reader for each key in the object, so keys that are left out
 * keep WindowDefinition's defaults. The first unknown key or bad value stops reading with an error
 * naming the key.
 */
#include "context/window_definition.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <unordered_map>

#include "base/ascii.h"
#include "base/enum_names.h"
#include "context/config_names.h"

namespace velmio {
namespace {

using Json = nlohmann::json;
// Reads one key's value into the definition; an error text names what was expected.
using Reader = std::function<Result<void>(WindowDefinition&, const Json&)>;

// Readers return only the part after the key; read_window_definition adds the prefix, giving
// "window setting `x` must be …".
Error expected(std::string_view what) { return Error{"must be " + std::string(what)}; }

Reader boolean(bool WindowDefinition::*field) {
  return [field](WindowDefinition& w, const Json& v) -> Result<void> {
    if (!v.is_boolean()) return expected("true or false");
    w.*field = v.get<bool>();
    return success();
  };
}

Reader optional_boolean(std::optional<bool> WindowDefinition::*field) {
  return [field](WindowDefinition& w, const Json& v) -> Result<void> {
    // The comma operator clears the field and then returns success, so null removes even a default
    // value.
    if (v.is_null()) return (w.*field).reset(), success();
    if (!v.is_boolean()) return expected("true, false or null");
    w.*field = v.get<bool>();
    return success();
  };
}

Reader number(double WindowDefinition::*field) {
  return [field](WindowDefinition& w, const Json& v) -> Result<void> {
    if (!v.is_number()) return expected("a number");
    // Any JSON number, integer or not, is stored as a double.
    w.*field = v.get<double>();
    return success();
  };
}

Reader optional_number(std::optional<double> WindowDefinition::*field) {
  return [field](WindowDefinition& w, const Json& v) -> Result<void> {
    if (v.is_null()) return (w.*field).reset(), success();
    if (!v.is_number()) return expected("a number or null");
    w.*field = v.get<double>();
    return success();
  };
}

Reader text(std::string WindowDefinition::*field) {
  return [field](WindowDefinition& w, const Json& v) -> Result<void> {
    if (!v.is_string()) return expected("a text");
    w.*field = v.get<std::string>();
    return success();
  };
}

Reader optional_text(std::optional<std::string> WindowDefinition::*field) {
  return [field](WindowDefinition& w, const Json& v) -> Result<void> {
    // As for the other optional fields, null clears the value instead of being refused.
    if (v.is_null()) return (w.*field).reset(), success();
    if (!v.is_string()) return expected("a text or null");
    w.*field = v.get<std::string>();
    return success();
  };
}

// An optional field read by `parse`, which yields the value or an error text.
template <class T>
Reader optional_of(std::optional<T> WindowDefinition::*field,
                   std::function<Result<T>(const Json&)> parse) {
  return [field, parse](WindowDefinition& w, const Json& v) -> Result<void> {
    // Null is handled here, so the parse functions never see it.
    if (v.is_null()) return (w.*field).reset(), success();
    auto parsed = parse(v);
    if (!parsed) return parsed.error();
    w.*field = std::move(*parsed);
    return success();
  };
}

Result<std::uint8_t> colour_channel(const Json& v) {
  // Only JSON integers are accepted, so 1.0 is refused. The same check also bounds the identifier
  // bytes below.
  if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255) {
    return Error{"must hold numbers from 0 to 255"};
  }
  return static_cast<std::uint8_t>(v.get<std::int64_t>());
}

// -1 marks a character that is not a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rrggbb", "#rrggbbaa", or [r, g, b] / [r, g, b, a].
Result<Color> parse_color(const Json& v) {
  const auto bad = Error{"must be \"#rrggbb\", \"#rrggbbaa\" or [r, g, b(, a)]"};
  // Alpha defaults to 255 when only three channels are given.
  std::array<std::uint8_t, 4> channels{0, 0, 0, 255};
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return bad;
    // The length check guarantees an odd size, so s[i + 1] stays in range. For example, "#ff8000"
    // visits i = 1, 3 and 5, giving channels 255, 128 and 0 while alpha stays 255; a
    // nine-character text fills alpha from its fourth pair.
    for (std::size_t i = 1; i < s.size(); i += 2) {
      const int hi = hex_value(s[i]);
      const int lo = hex_value(s[i + 1]);
      if (hi < 0 || lo < 0) return bad;
      channels[(i - 1) / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
  } else if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto channel = colour_channel(v[i]);
      // The channel's own message passes through unchanged.
      if (!channel) return channel.error();
      channels[i] = *channel;
    }
  } else {
    return bad;
  }
  return Color{channels[0], channels[1], channels[2], channels[3]};
}

Result<double> member_number(const Json& object, const char* key) {
  // contains is tested first because the const operator[] of nlohmann::json must not be used with
  // a missing key.
  if (!object.contains(key) || !object[key].is_number()) {
    return Error{"needs a number `" + std::string(key) + "`"};
  }
  return object[key].get<double>();
}

Result<WindowPosition> parse_position(const Json& v) {
  if (!v.is_object()) return Error{"must be an object with `x` and `y`"};
  auto x = member_number(v, "x");
  if (!x) return x.error();
  auto y = member_number(v, "y");
  if (!y) return y.error();
  return WindowPosition{*x, *y};
}

Result<PreventOverflow> parse_prevent_overflow(const Json& v) {
  // true or false is a plain switch, while an object gives the margins.
  if (v.is_boolean()) return PreventOverflow{v.get<bool>()};
  if (!v.is_object()) {
    return Error{"must be true, false or an object with `width` and `height`"};
  }
  auto width = member_number(v, "width");
  if (!width) return width.error();
  auto height = member_number(v, "height");
  if (!height) return height.error();
  return PreventOverflow{PreventOverflowMargin{*width, *height}};
}

Result<WindowEffects> parse_effects(const Json& v) {
  // The effects list is required; the other members are optional.
  if (!v.is_object() || !v.contains("effects") || !v["effects"].is_array()) {
    return Error{"must be an object with an `effects` list"};
  }
  WindowEffects effects;
  for (const auto& effect : v["effects"]) {
    if (!effect.is_string()) return Error{"`effects` must hold texts"};
    effects.effects.push_back(effect.get<std::string>());
  }
  // A second pass over all members skips effects. state must be a text and radius a number; a
  // value of the wrong type falls through to the unknown-or-malformed error.
  for (const auto& [key, value] : v.items()) {
    if (key == "effects") continue;
    if (key == "state" && value.is_string()) {
      effects.state = value.get<std::string>();
    } else if (key == "radius" && value.is_number()) {
      effects.radius = value.get<double>();
    } else if (key == "color") {
      auto color = parse_color(value);
      // The parse_color message is prefixed with the member's name.
      if (!color) return Error{"`color` " + color.error().message};
      effects.color = *color;
    } else {
      return Error{"has an unknown or malformed member `" + key + "`"};
    }
  }
  return effects;
}

Result<Identifier16> parse_identifier16(const Json& v) {
  if (!v.is_array() || v.size() != 16) {
    return Error{"must be a list of 16 byte values"};
  }
  Identifier16 id{};
  for (std::size_t i = 0; i < 16; ++i) {
    // colour_channel supplies the 0 to 255 check, but its message is replaced with this one.
    auto byte = colour_channel(v[i]);
    if (!byte) return Error{"must be a list of 16 byte values"};
    id[i] = *byte;
  }
  return id;
}

// A text that one of `names` names.
template <class E, std::size_t N>
std::function<Result<E>(const Json&)> one_of(const EnumNames<E, N>& names) {
  // The returned function keeps a reference to names, so names must outlive it.
  return [&names](const Json& v) -> Result<E> {
    if (v.is_string()) {
      if (auto value = names.parse(v.get<std::string>())) return *value;
    }
    return Error{"must be one of " + names.quoted()};
  };
}

template <class E, std::size_t N>
Reader choice(E WindowDefinition::*field, const EnumNames<E, N>& names) {
  return [field, read = one_of(names)](WindowDefinition& w, const Json& v) -> Result<void> {
    auto value = read(v);
    if (!value) return value.error();
    w.*field = *value;
    return success();
  };
}

// A value that has a form of its own, read by `parse` into the value or an error text.
template <class T>
Result<T> parse_value(const Json& v) {
  // An enum inside an optional accepts the same names as a plain enum member.
  if constexpr (std::is_enum_v<T>) {
    return one_of(names_of(T{}))(v);
  } else if constexpr (std::is_same_v<T, PreventOverflow>) {
    return parse_prevent_overflow(v);
  } else if constexpr (std::is_same_v<T, WindowPosition>) {
    return parse_position(v);
  } else if constexpr (std::is_same_v<T, WindowEffects>) {
    return parse_effects(v);
  } else if constexpr (std::is_same_v<T, Color>) {
    return parse_color(v);
  } else if constexpr (std::is_same_v<T, Identifier16>) {
    return parse_identifier16(v);
  } else if constexpr (std::is_same_v<T, Url>) {
    if (!v.is_string()) return Error{"must be a URL text"};
    auto url = Url::parse(v.get<std::string>());
    if (!url) return Error{"is not a URL: " + url.error().message};
    return *url;
  } else {
    // Any other type fails to compile here, so a new kind of setting needs its own branch.
    static_assert(std::is_same_v<T, std::filesystem::path>, "a window setting without a reader");
    if (!v.is_string()) return Error{"must be a path text"};
    return std::filesystem::path(v.get<std::string>());
  }
}

// The reader of a member, chosen by its type.
template <class T>
Reader reader_for(T WindowDefinition::*field) {
  if constexpr (std::is_same_v<T, bool>) {
    return boolean(field);
  } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
    return optional_boolean(field);
  } else if constexpr (std::is_same_v<T, double>) {
    return number(field);
  } else if constexpr (std::is_same_v<T, std::optional<double>>) {
    return optional_number(field);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return text(field);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return optional_text(field);
  } else if constexpr (std::is_same_v<T, WindowUrl>) {
    // This reader never fails on a text, because read_window_url classifies any text it is given.
    return [field](WindowDefinition& w, const Json& v) -> Result<void> {
      if (!v.is_string()) return expected("a text");
      w.*field = read_window_url(v.get<std::string>());
      return success();
    };
  } else if constexpr (std::is_same_v<T, TitleBarStyle>) {
    // Read leniently: any other text is the visible style.
    return [field](WindowDefinition& w, const Json& v) -> Result<void> {
      if (!v.is_string()) return expected("a text");
      w.*field = read_title_bar_style(v.get<std::string>());
      return success();
    };
  } else if constexpr (std::is_enum_v<T>) {
    // Other enum members must be given one of their names.
    return choice(field, names_of(T{}));
  } else {
    // Every remaining member is taken to be an optional. Its value_type picks the parse_value
    // branch, and null clears the member.
    return optional_of<typename T::value_type>(field, parse_value<typename T::value_type>);
  }
}

// The reader of every setting, by its key.
const std::unordered_map<std::string_view, Reader>& readers() {
  // Built once, on the first call. The keys are string_views, so each field.key must refer to text
  // that lives as long as the program.
  static const std::unordered_map<std::string_view, Reader> table = [] {
    std::unordered_map<std::string_view, Reader> by_key;
    for_each_window_field(
        [&by_key](const auto& field) { by_key.emplace(field.key, reader_for(field.member)); });
    return by_key;
  }();
  return table;
}

}  // namespace

WindowUrl read_window_url(std::string_view text) {
  auto url = Url::parse(text);
  // Text that Url::parse refuses is taken as a path inside the app; for example, "index.html" has
  // no scheme.
  if (!url) return AppPathUrl{std::string(text)};
  if (url->scheme() == "http" || url->scheme() == "https") return ExternalUrl{std::move(*url)};
  return CustomProtocolUrl{std::move(*url)};
}

TitleBarStyle read_title_bar_style(std::string_view text) {
  // The text is lowered before lookup, so any letter case matches, and an unknown name gives
  // Visible.
  return kTitleBarStyles.parse(ascii_lowered(text)).value_or(TitleBarStyle::Visible);
}

Result<WindowDefinition> read_window_definition(const nlohmann::json& object) {
  if (!object.is_object()) return Error{"a window definition must be an object"};
  WindowDefinition window;
  const auto& table = readers();
  for (const auto& [key, value] : object.items()) {
    const auto reader = table.find(key);
    if (reader == table.end()) return Error{"unknown window setting `" + key + "`"};
    // The first failure ends reading, and the partly filled window is dropped.
    if (auto read = reader->second(window, value); !read) {
      return Error{"window setting `" + key + "` " + read.error().message};
    }
  }
  return window;
}

}  // namespace velmio
