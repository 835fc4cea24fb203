/*
 * Carries the single answer channel of one command call. The Send callback is cleared on first
 * use, so respond fires it at most once. A responder destroyed or overwritten while it still holds
 * the callback rejects the call with an "ended without an answer" error.
 */
#include "framework/responder.h"

#include <utility>

namespace skiff {

Responder::Responder(Send send, std::string command)
    : send_(std::move(send)), command_(std::move(command)) {}

Responder::Responder(Responder&& other) noexcept
    : send_(std::exchange(other.send_, nullptr)), command_(std::move(other.command_)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    drop();
    send_ = std::exchange(other.send_, nullptr);
    command_ = std::move(other.command_);
  }
  return *this;
}

Responder::~Responder() { drop(); }

void Responder::drop() {
  if (send_) respond(Error{"Command " + command_ + " ended without an answer"});
}

void Responder::resolve(nlohmann::json value) { respond(std::move(value)); }

void Responder::reject(std::string message) { respond(Error{std::move(message)}); }

void Responder::respond(Result<nlohmann::json> answer) {
  if (!send_) return;
  // send_ is cleared before the callback runs, so answered() is already true during the call and a
  // reentrant respond returns without sending.
  auto send = std::exchange(send_, nullptr);
  send(std::move(answer));
}

}  // namespace skiff
