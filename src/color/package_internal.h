#pragma once

// Shared by the package sources only.

#include <string>
#include <utility>

namespace qor::package_detail {

// The package functions write their error text only on failure and only when
// the caller passed one.
inline bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

}  // namespace qor::package_detail
