#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmio {

// One value of an enumeration with the text that names it in settings or command arguments.
template <class E>
struct EnumName {
  std::string_view text;
  E value;
};

// The fixed table between an enumeration's values and their texts, so that reading a text, naming
// a value and listing the choices in an error all come from one list.
template <class E, std::size_t N>
class EnumNames {
 public:
  constexpr explicit EnumNames(std::array<EnumName<E>, N> names) : names_(names) {}

  // The value `text` names exactly, or nothing.
  constexpr std::optional<E> parse(std::string_view text) const {
    for (const auto& name : names_) {
      if (name.text == text) return name.value;
    }
    return std::nullopt;
  }

  // The value `text` names, looked up while compiling: generated code names a value by its text,
  // and a text the table lacks does not compile.
  consteval E value(std::string_view text) const {
    for (const auto& name : names_) {
      if (name.text == text) return name.value;
    }
    throw "no value of the enumeration has this name";
  }

  // The text of `value`; empty for a value the table lacks.
  constexpr std::string_view text(E value) const {
    for (const auto& name : names_) {
      if (name.value == value) return name.text;
    }
    return {};
  }

  // The texts in double quotes, in table order: "\"a\", \"b\" or \"c\"" with `last` " or ".
  std::string quoted(std::string_view last = ", ") const {
    std::string list;
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) list += i + 1 == N ? last : std::string_view(", ");
      list += '"';
      list += names_[i].text;
      list += '"';
    }
    return list;
  }

 private:
  std::array<EnumName<E>, N> names_;
};

// enum_names<Kind>({{"info", Kind::Info}, {"warning", Kind::Warning}})
template <class E, std::size_t N>
constexpr EnumNames<E, N> enum_names(const EnumName<E> (&names)[N]) {
  std::array<EnumName<E>, N> table{};
  for (std::size_t i = 0; i < N; ++i) table[i] = names[i];
  return EnumNames<E, N>(table);
}

}  // namespace velmio
