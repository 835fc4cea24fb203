/*
 * Draws a uniform number below bound from libsodium, initialising the library on each call.
 */
#include <sodium.h>

#include <stdexcept>

#include "plugins/updater/secure_random.h"

namespace velmio {

std::uint32_t secure_random_below(std::uint32_t bound) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  return randombytes_uniform(bound);
}

}  // namespace velmio
