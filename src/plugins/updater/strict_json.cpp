/*
 * Parses JSON text into an nlohmann::json value and refuses any object that names the same member
 * twice. read_json_rejecting_duplicates drives nlohmann's SAX parser with DomBuilder. DomBuilder
 * builds the tree itself and stops the parse at a duplicate key or a syntax error, recording which
 * one it was.
 */
#include "plugins/updater/strict_json.h"

#include <optional>
#include <vector>

namespace velmio {
namespace {

using Json = nlohmann::json;

// Builds the document as nlohmann's own DOM reader does, checking every key against the members
// its object already holds.
class DomBuilder final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // Keys arrive only inside objects, so open_.back() is the object being filled. The key is held
  // until the next value event places it. Input {"a":1,"a":2} stops at the second "a".
  bool key(string_t& name) override {
    if (open_.back()->contains(name)) {
      error_ =
          JsonReadError{JsonReadError::Kind::DuplicateMember, "duplicate field `" + name + "`"};
      return false;
    }
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = JsonReadError{JsonReadError::Kind::Syntax, e.what()};
    return false;
  }

  Json take_root() { return std::move(root_); }
  const std::optional<JsonReadError>& error() const { return error_; }

 private:
  // Places `value` where the parser is and returns where it now lives.
  Json* place(Json value) {
    // Pointers in open_ stay valid because only the innermost open container grows. Earlier
    // siblings that a push_back may move are already closed, and inserting into an object keeps
    // its other members in place.
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    return &(parent[key_] = std::move(value));
  }
  bool add(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  std::optional<JsonReadError> error_;
};

}  // namespace

Result<nlohmann::json, JsonReadError> read_json_rejecting_duplicates(std::string_view text) {
  DomBuilder builder;
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder);
  // The builder's error is checked first, so a duplicate is reported as one rather than as the
  // bare failure that sax_parse also returns.
  if (builder.error()) return *builder.error();
  if (!ok) return JsonReadError{JsonReadError::Kind::Syntax, "invalid JSON"};
  return builder.take_root();
}

}  // namespace velmio
