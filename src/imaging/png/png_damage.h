#pragma once

// Whether a PNG file would decode to its end, told in the operator's words:
// every chunk's checksum, the compressed image data against the size the
// header promises, and the end marker, read in blocks without decoding a
// pixel. For a RIP, whose sheets must not start on a design that fails half
// way, and for a card whose thumbnail failed.

#include <string>

namespace qor {

// Empty for a sound PNG; otherwise one line such as "damaged PNG: the data
// ends early". A file that cannot be opened gives "cannot open the file".
std::string png_damage_text(const std::string& path);

}  // namespace qor
