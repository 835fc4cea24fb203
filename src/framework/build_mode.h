#pragma once

namespace skiff {

// Whether this translation unit is compiled for development (SKIFF_DEV_SERVER, set by linking the
// CMake target skiff_dev_server_mode): such builds load pages from the development server. Not
// inline: each translation unit keeps its own value.
#ifdef SKIFF_DEV_SERVER
constexpr bool kDevServerBuild = true;
#else
constexpr bool kDevServerBuild = false;
#endif

}  // namespace skiff
