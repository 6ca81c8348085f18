#pragma once

// What the item transparency effect did to one image, counted per kind of
// change. The effect itself belongs to the screening engine; the record sits
// here so that the AI upscaler, which runs it on its output through a
// function its caller gives, can report it without depending on the RIP.

#include <cstdint>

namespace qor {

struct TransparencyEffectStats {
  std::uint64_t cleared_alpha = 0;         // cut-off: pixels zeroed
  std::uint64_t halftone_opaque = 0;       // halftone: partial pixels made opaque
  std::uint64_t halftone_transparent = 0;  // halftone: partial pixels made transparent
  std::uint64_t knockout_cleared = 0;      // knockout: pixels made transparent
  std::uint64_t knockout_softened = 0;     // knockout: pixels whose alpha was lowered

  TransparencyEffectStats& operator+=(const TransparencyEffectStats& o) {
    cleared_alpha += o.cleared_alpha;
    halftone_opaque += o.halftone_opaque;
    halftone_transparent += o.halftone_transparent;
    knockout_cleared += o.knockout_cleared;
    knockout_softened += o.knockout_softened;
    return *this;
  }
  friend bool operator==(const TransparencyEffectStats&, const TransparencyEffectStats&) = default;
};

}  // namespace qor
