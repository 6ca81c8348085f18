#pragma once

// What the performance dialog's autotune runs: the benchmark runner, or a
// stand-in the caller passes.

#include "rip/stream/rip_autotune.h"

#include <functional>

namespace qor::qtui {

using AutotuneRunner = std::function<RipPerformanceAutotuneResult(const RipPerformanceAutotuneRequest&,
                                                                  const RipPerformanceAutotuneCallbacks&)>;

}  // namespace qor::qtui
