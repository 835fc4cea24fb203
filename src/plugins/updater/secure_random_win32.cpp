#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "plugins/updater/secure_random.h"

namespace velmio {

std::uint32_t secure_random_below(std::uint32_t bound) {
  // Draws at or above the largest multiple of `bound` are drawn again, so that no value is
  // favoured.
  const std::uint32_t limit =
      std::numeric_limits<std::uint32_t>::max() - std::numeric_limits<std::uint32_t>::max() % bound;
  for (;;) {
    std::uint32_t draw = 0;
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&draw), sizeof draw,
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) {
      throw std::runtime_error("BCryptGenRandom failed with status " +
                               std::to_string(static_cast<unsigned long>(status)));
    }
    if (draw < limit) return draw % bound;
  }
}

}  // namespace velmio
