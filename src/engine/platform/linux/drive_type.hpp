// How the Linux implementation tells drive types apart.
#pragma once

#include <string>

#include "engine/platform/platform.hpp"

namespace tarvel::platform {

// How Linux file systems map onto drive types: network file systems are remote, optical and
// RAM file systems are such, the rest removable or fixed by the backing device's flag.
DriveType drive_type_of(const std::string& fs_type, bool removable_device);

}  // namespace tarvel::platform
