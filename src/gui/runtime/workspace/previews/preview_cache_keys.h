#pragma once

// The key that names a source file as it is now (its path, size and last
// write time), which the caches of files derived from a source share.

#include <string>

namespace qor::gui::runtime {

// "<path>", then "|<size>" (the largest unsigned value when unreadable) and
// "|<last write time>" (100-ns ticks since 1601) when the file exists and
// they can be read. Errors leave the text as far as it got.
std::string source_cache_key_text(const std::string& path);

// The decimal 64-bit FNV-1a hash of source_cache_key_text, from the preview
// hash's start value.
std::string make_source_cache_key(const std::string& path);

}  // namespace qor::gui::runtime
