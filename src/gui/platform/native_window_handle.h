#pragma once

#include <cstdint>

namespace qor::qtui {

// A native window handle as the runtime passes it around (the Qt window id).
using NativeWindowHandle = std::uintptr_t;

}  // namespace qor::qtui
