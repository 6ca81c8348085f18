// The spot-white candidate tests and the loader's degraded-extraction warning.

#include "imaging/pdf/internal/pdf_spot_white.h"

#include "core/ascii_text.h"

#include <fstream>
#include <memory>

namespace qor {

// Guesses from plain text whether a PDF may use a white spot colour, and words the warning for
// degraded extraction. The candidate test needs text that is already lowercase: a separation
// pattern is enough alone, while a white colorant counts only if "/devicen" also occurs. The file
// test applies it to successive chunks, each joined to the tail of the one before.
bool text_has_spot_white_candidate(std::string_view lower) {
  static constexpr std::string_view separations[] = {
      "/separation /white",     "/separation/white",      "/separation /spot#20white", "/separation/spot#20white",
      "/separation /spot white", "/separation /white_ink", "/separation /white-ink",     "/separation /whiteink",
      "/separation /spot_",     "/separation/spot_",      "/separation /spot",         "/separation/spot",
  };
  for (const std::string_view p : separations)
    if (lower.find(p) != std::string_view::npos) return true;
  if (lower.find("/devicen") == std::string_view::npos) return false;
  static constexpr std::string_view colorants[] = {
      "/white ", "/white/", "/white]", "/white>", "/spot#20white", "/spot white", "/white_ink", "/white-ink",
  };
  for (const std::string_view p : colorants)
    if (lower.find(p) != std::string_view::npos) return true;
  return false;
}

bool pdf_file_has_spot_white_candidate(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  constexpr std::size_t kChunk = 1u << 20;
  // Must be at least the longest pattern's length minus one, or a split pattern could be missed;
  // the longest one has 25 characters.
  constexpr std::size_t kCarry = 128;
  const std::unique_ptr<char[]> chunk(new char[kChunk]);  // read into, never cleared
  std::string text;
  while (in) {
    in.read(chunk.get(), static_cast<std::streamsize>(kChunk));
    // A short final read sets the stream's fail state but still delivers bytes, so the count
    // decides and the loop condition ends the reading afterwards.
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    text.append(chunk.get(), got);
    text = to_lower_ascii(std::move(text));
    if (text_has_spot_white_candidate(text)) return true;
    // A pattern split across two chunks is still found.
    if (text.size() > kCarry) text.erase(0, text.size() - kCarry);
  }
  return false;
}

std::string pdf_spot_white_degraded_token() { return "PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA"; }

// The token comes first in the message, and an empty status is shown as "unknown".
std::string pdf_spot_white_status_text(const std::string& status) {
  return pdf_spot_white_degraded_token() +
         ": PDF spot-white/prepress extraction is unsupported or ambiguous for this file. Processing as flat raster "
         "PDF using rendered alpha. This is not PDF separation extraction. Status: " +
         (status.empty() ? std::string("unknown") : status);
}

}  // namespace qor
