#pragma once

#include <cstdint>

namespace velmio {

// A number below `bound` (which must be above 0), uniformly drawn from the system's
// cryptographic random source: libsodium here, the system's BCryptGenRandom on Windows. Throws
// std::runtime_error when that source cannot be used, which leaves nothing safe to go on with.
std::uint32_t secure_random_below(std::uint32_t bound);

}  // namespace velmio
