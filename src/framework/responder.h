#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/result.h"

namespace skiff {

// The one answer to one command call from a page. It may be answered from any thread, now or
// later; a responder dropped without an answer rejects the call, so a page never waits forever.
class Responder {
 public:
  using Send = std::function<void(Result<nlohmann::json>)>;

  Responder() = default;
  Responder(Send send, std::string command);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(nlohmann::json value);
  void reject(std::string message);
  void respond(Result<nlohmann::json> answer);

  bool answered() const { return !send_; }

 private:
  void drop();

  Send send_;
  std::string command_;
};

}  // namespace skiff
