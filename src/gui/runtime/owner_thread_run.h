#pragma once

// How work is run on the thread that owns what it touches: the callee runs
// `work` there and returns when it is done. The wizard's chart print takes
// one from a caller on another thread.

#include <functional>

namespace qor::gui::runtime {

using OwnerThreadRun = std::function<void(const std::function<void()>& work)>;

}  // namespace qor::gui::runtime
