#pragma once

#include "assets/asset_store.h"

namespace velmio {

// The web client compiled into this executable. Creating the value copies and decompresses
// nothing; it only points at read-only data.
AssetStore embedded_asset_store();

}  // namespace velmio
