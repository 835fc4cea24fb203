#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "build_config.h"
#include "context/permissions.h"
#include "permission_grant.h"

namespace velmio::generator {

// A C++ string literal for arbitrary bytes.
std::string cpp_string(std::string_view bytes);

// The C++ source of build_app_context: every value written out as a constant of the program.
std::string write_context_source(const BuildConfig& config, const CatalogueMap& catalogues,
                                 const PermissionGrant& grant, const ResolvedGrant& resolved);

// The C++ source of embedded_icon_png() holding `png` (which may be empty).
std::string write_icon_source(const std::vector<std::uint8_t>& png);

}  // namespace velmio::generator
