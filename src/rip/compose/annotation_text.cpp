/*
 * Renders one line of label text into an 8-bit coverage mask, using fontconfig to choose fonts and
 * FreeType to draw them. The text is decoded to code points, each is assigned a face and glyph
 * from the font chain, the line is measured, and only a line that fits its box is drawn on a
 * box-sized canvas and copied out. Font chains are shared by all calls through a locked cache,
 * while the library handle and open faces belong to a single call. Failures are thrown through
 * raise_annotation_text_error; nothing is wrapped, shortened or scaled to fit.
 */
#include "rip/compose/annotation_text.h"

#include "core/text_encoding.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <tuple>

namespace qor {
namespace {

constexpr std::uint32_t kMinFontPx = 5;
constexpr std::uint64_t kMaxCanvasBytes = 0x7FFFFFFF;  // as a 32-bit DIB: 4 bytes a pixel

// One face fontconfig offers for a request, best match first.
struct FontFile {
  std::string path;
  int index = 0;
  bool bold_face = false;    // no synthetic emboldening needed
  bool slanted_face = false;  // no synthetic slant needed
  // A reference owned by this entry and released by ~FontChain. Copies of FontFile share the
  // pointer without taking a reference of their own, so the entry in the chain must stay the only
  // owner.
  FcCharSet* charset = nullptr;
};

// Not copyable, because a second chain would release the same character sets again.
struct FontChain {
  std::vector<FontFile> fonts;
  FontChain() = default;
  FontChain(const FontChain&) = delete;
  FontChain& operator=(const FontChain&) = delete;
  ~FontChain() {
    for (FontFile& f : fonts) {
      if (f.charset) FcCharSetDestroy(f.charset);
    }
  }
};

struct FcPatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FcFontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

// The fontconfig answer depends only on family and style, so it is asked once
// per process; the faces themselves are opened by every call.
std::shared_ptr<const FontChain> font_chain(const std::string& family, bool bold, bool italic) {
  static std::mutex mutex;
  static std::map<std::tuple<std::string, bool, bool>, std::shared_ptr<const FontChain>> cache;
  // Held for the whole lookup, so two workers that ask for the same new font do not both sort the
  // font list.
  std::lock_guard<std::mutex> lock(mutex);
  const auto key = std::make_tuple(family, bold, italic);
  if (const auto it = cache.find(key); it != cache.end()) return it->second;

  // The failure returns here and below come before the cache is filled, so a failed request is
  // tried afresh by the next call.
  if (!FcInit()) return nullptr;
  std::unique_ptr<FcPattern, FcPatternDeleter> pattern(FcPatternCreate());
  if (!pattern) return nullptr;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // The substitutions must run before the sort: they apply the configured aliases and fill in the
  // defaults that the matching depends on.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  // FcTrue trims fonts that add no characters beyond those of earlier ones, which keeps the
  // fallback list short.
  std::unique_ptr<FcFontSet, FcFontSetDeleter> set(FcFontSort(nullptr, pattern.get(), FcTrue, nullptr, &result));
  auto chain = std::make_shared<FontChain>();
  for (int i = 0; set && i < set->nfont; ++i) {
    FcPattern* font = set->fonts[i];
    FcChar8* file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) continue;
    FontFile entry;
    // The string belongs to the font set, which is freed on return, so the path is copied.
    entry.path = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(font, FC_INDEX, 0, &entry.index);
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(font, FC_SLANT, 0, &slant);
    // Demibold and heavier count as bold already, so such a face is not emboldened a second time.
    entry.bold_face = weight >= FC_WEIGHT_DEMIBOLD;
    entry.slanted_face = slant != FC_SLANT_ROMAN;
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) == FcResultMatch && charset) {
      // FcCharSetCopy takes a reference, which lets the character set outlive the font set it came
      // from.
      entry.charset = FcCharSetCopy(charset);
    }
    chain->fonts.push_back(std::move(entry));
  }
  if (chain->fonts.empty()) return nullptr;
  cache.emplace(key, chain);
  return chain;
}

struct FtLibrary {
  FT_Library handle = nullptr;
  FtLibrary() = default;
  FtLibrary(const FtLibrary&) = delete;
  FtLibrary& operator=(const FtLibrary&) = delete;
  ~FtLibrary() {
    if (handle) FT_Done_FreeType(handle);
  }
};

struct FtFace {
  FT_Face handle = nullptr;
  // Set on the first attempt, whatever its outcome, so that a file that fails to open is not tried
  // again for every character.
  bool tried = false;
  FtFace() = default;
  FtFace(const FtFace&) = delete;
  FtFace& operator=(const FtFace&) = delete;
  ~FtFace() {
    if (handle) FT_Done_Face(handle);
  }
};

// The faces of one call: the chosen one first, the others opened when a
// character sends the search to them.
class FaceSet {
 public:
  FaceSet(FT_Library library, const FontChain& chain, std::uint32_t px)
      : library_(library), chain_(chain), px_(px), faces_(chain.fonts.size()) {}

  // Returns null for a face that cannot be opened or sized. The FaceSet keeps ownership of the
  // handle, and callers must not release it.
  FT_Face face(std::size_t i) {
    FtFace& f = faces_[i];
    if (!f.tried) {
      f.tried = true;
      const FontFile& file = chain_.fonts[i];
      FT_Face face = nullptr;
      if (FT_New_Face(library_, file.path.c_str(), file.index, &face) == 0) {
        f.handle = face;
        // Outline faces only: a bitmap-only face has no glyph at an arbitrary size.
        if (!FT_IS_SCALABLE(face) || FT_Set_Pixel_Sizes(face, 0, px_) != 0) {
          FT_Done_Face(face);
          // Cleared after the release, or ~FtFace would free the face twice.
          f.handle = nullptr;
        }
      }
    }
    return f.handle;
  }

  // Face number and glyph of a character: the first face that has it, else
  // the chosen face's missing-glyph box.
  std::pair<std::size_t, FT_UInt> glyph(char32_t cp) {
    // Face 0 must have opened; rasterize_annotation_text checks that before it asks for any glyph.
    if (const FT_UInt g = FT_Get_Char_Index(face(0), cp); g != 0) return {0, g};
    for (std::size_t i = 1; i < faces_.size(); ++i) {
      const FontFile& file = chain_.fonts[i];
      // Asks the character set before touching the file, so fonts that lack the character are not
      // opened. An entry without a character set has to be opened to find out.
      if (file.charset && !FcCharSetHasChar(file.charset, cp)) continue;
      FT_Face f = face(i);
      if (!f) continue;
      if (const FT_UInt g = FT_Get_Char_Index(f, cp); g != 0) return {i, g};
    }
    return {0, 0};
  }

  const FontFile& file(std::size_t i) const { return chain_.fonts[i]; }

 private:
  FT_Library library_;
  // Held by reference, so the chain must outlive this object.
  const FontChain& chain_;
  std::uint32_t px_;
  std::vector<FtFace> faces_;
};

std::u32string code_points(const std::u16string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size()) {
      const char16_t low = text[i + 1];
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00));
      ++i;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

// Loads one glyph with the synthetic bold or slant the request needs and the face lacks.
bool load_styled_glyph(FaceSet& faces, std::size_t face_index, FT_UInt glyph, bool bold, bool italic) {
  FT_Face face = faces.face(face_index);
  // The outline is needed for the slanting and emboldening below, so embedded bitmaps are refused.
  // The result sits in the face's single glyph slot and lasts only until the next load from that
  // face.
  if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return false;
  const FontFile& file = faces.file(face_index);
  if (italic && !file.slanted_face) FT_GlyphSlot_Oblique(face->glyph);
  if (bold && !file.bold_face) FT_GlyphSlot_Embolden(face->glyph);
  return true;
}

}  // namespace

void raise_annotation_text_error(const std::string& detail) {
  throw std::runtime_error("Sheet annotation text rasterization failed: " + detail);
}

AnnotationTextMask layout_annotation_text_box(const std::string& text, const std::string& font_family,
                                              std::uint32_t font_px, std::uint32_t box_width,
                                              std::uint32_t box_height, bool bold, bool italic, bool underline) {
  // Empty text is a normal case and gives an empty mask, whereas text without any room is an
  // error.
  if (text.empty()) return {};
  if (box_width == 0 || box_height == 0) raise_annotation_text_error("non-empty label has no drawable area");
  return rasterize_annotation_text(text, font_family, font_px, box_width, box_height, bold, italic, underline);
}

AnnotationTextMask rasterize_annotation_text(const std::string& text, const std::string& font_family,
                                             std::uint32_t font_px, std::uint32_t box_width,
                                             std::uint32_t box_height, bool bold, bool italic, bool underline) {
  const std::u16string wide = utf8_to_wide(text);
  // Expects text that is not empty, since an empty conversion result is read as bad input.
  if (wide.empty()) raise_annotation_text_error("label text is not valid UTF-8");
  const std::u32string chars = code_points(wide);
  const std::string family = font_family.empty() ? std::string("Arial") : font_family;

  // Declared before the faces so that it is destroyed after them: closing the library also frees
  // its faces, and FT_Done_Face must not run after that.
  FtLibrary library;
  if (FT_Init_FreeType(&library.handle) != 0) raise_annotation_text_error("CreateCompatibleDC failed");

  // The drawing surface, box sized, before the font (the order the failures are told in).
  std::vector<std::uint8_t> canvas;
  const std::uint64_t canvas_dots = static_cast<std::uint64_t>(box_width) * box_height;
  // The limit counts four bytes per dot although the canvas uses one, so the largest box allowed
  // is 536870911 dots.
  if (canvas_dots == 0 || canvas_dots > kMaxCanvasBytes / 4) raise_annotation_text_error("CreateDIBSection failed");
  try {
    canvas.assign(static_cast<std::size_t>(canvas_dots), 0);
  } catch (const std::bad_alloc&) {
    raise_annotation_text_error("CreateDIBSection failed");
  }

  const std::uint32_t px = std::max(font_px, kMinFontPx);
  // This shared pointer keeps the chain alive for the FaceSet that refers to it.
  const std::shared_ptr<const FontChain> chain = font_chain(family, bold, italic);
  if (!chain) raise_annotation_text_error("CreateFontW failed for selected label font");
  FaceSet faces(library.handle, *chain, px);
  FT_Face primary = faces.face(0);
  if (!primary) raise_annotation_text_error("CreateFontW failed for selected label font");

  std::vector<std::pair<std::size_t, FT_UInt>> glyphs;
  glyphs.reserve(chars.size());
  // The choice of faces is made once, so measuring and drawing work with the same glyphs.
  for (const char32_t cp : chars) glyphs.push_back(faces.glyph(cp));

  // Measure: the advances of the line and the chosen face's line height.
  FT_Pos advance = 0;
  for (const auto& [face_index, glyph] : glyphs) {
    // Measures with the same styling as the drawing, because emboldening changes the advance.
    if (!load_styled_glyph(faces, face_index, glyph, bold, italic)) {
      raise_annotation_text_error("DrawTextW measurement failed");
    }
    advance += faces.face(face_index)->glyph->advance.x;
  }
  const FT_Size_Metrics& metrics = primary->size->metrics;
  // FreeType sizes are in 1/64 dot. Ascender and descender round up so that no part of the line is
  // lost: 725 becomes 788 >> 6 = 12. The descender is negative below the baseline, hence the sign
  // change. The total advance rounds to the nearest dot: 1000 becomes 16.
  const long ascender = std::max<long>((metrics.ascender + 63) >> 6, 0);
  const long descender = std::max<long>((-metrics.descender + 63) >> 6, 0);
  const std::uint64_t measured_w = std::max<long>((advance + 32) >> 6, 1);
  const std::uint64_t measured_h = std::max<long>(ascender + descender, 1);
  // Passing this test also means that measured_w never exceeds a canvas row, which the underline
  // and the final copy depend on.
  if (measured_w > box_width || measured_h > box_height) {
    raise_annotation_text_error("label text exceeds its drawable area");
  }

  // Draw, clipped to the box.
  FT_Pos pen = 0;
  for (const auto& [face_index, glyph] : glyphs) {
    FT_Face face = faces.face(face_index);
    // The glyph is loaded again because the measuring pass has since reused the slot for other
    // glyphs.
    if (!load_styled_glyph(faces, face_index, glyph, bold, italic) ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
      raise_annotation_text_error("DrawTextW render failed");
    }
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    // The pen keeps its fractions and is rounded only for placing, so rounding errors do not add
    // up along the line.
    const long left = ((pen + 32) >> 6) + face->glyph->bitmap_left;
    // The baseline lies `ascender` rows below the top of the box, and bitmap_top is the glyph's
    // height above the baseline.
    const long top = ascender - face->glyph->bitmap_top;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      for (unsigned row = 0; row < bitmap.rows; ++row) {
        const long y = top + static_cast<long>(row);
        if (y < 0 || y >= static_cast<long>(box_height)) continue;
        // Rows are stepped by pitch, which may differ from the bitmap's width.
        const unsigned char* src = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
        std::uint8_t* dst = canvas.data() + static_cast<std::size_t>(y) * box_width;
        for (unsigned col = 0; col < bitmap.width; ++col) {
          const long x = left + static_cast<long>(col);
          if (x < 0 || x >= static_cast<long>(box_width)) continue;
          // Keeps the stronger coverage where neighbouring glyphs overlap, instead of letting a
          // glyph's blank edge erase the one before it.
          dst[x] = std::max(dst[x], static_cast<std::uint8_t>(src[col]));
        }
      }
    }
    pen += face->glyph->advance.x;
  }
  if (underline) {
    // The face's own stroke: its centre lies underline_position below the baseline.
    const FT_Pos position = FT_MulFix(primary->underline_position, metrics.y_scale);
    const long thickness =
        std::max<long>((FT_MulFix(primary->underline_thickness, metrics.y_scale) + 32) >> 6, 1);
    // Still in 1/64 dot. With ascender 10, position -64 and thickness 2 the centre is 704 and
    // `first` is 672 >> 6 = 10, so rows 10 and 11 are filled, evenly around 11.0.
    const long centre = ascender * 64 - position;
    const long first = (centre - thickness * 32 + 32) >> 6;
    for (long y = std::max<long>(first, 0); y < std::min<long>(first + thickness, box_height); ++y) {
      std::fill_n(canvas.data() + static_cast<std::size_t>(y) * box_width, measured_w, std::uint8_t{255});
    }
  }

  AnnotationTextMask mask;
  mask.width = static_cast<std::uint32_t>(measured_w);
  mask.height = box_height;
  mask.pixels.resize(static_cast<std::size_t>(measured_w) * box_height);
  bool inked = false;
  for (std::uint32_t y = 0; y < box_height; ++y) {
    const std::uint8_t* src = canvas.data() + static_cast<std::size_t>(y) * box_width;
    // The two buffers have different row lengths: box_width on the canvas, measured_w in the mask.
    std::uint8_t* dst = mask.pixels.data() + static_cast<std::size_t>(y) * measured_w;
    std::copy_n(src, measured_w, dst);
    inked = inked || std::any_of(dst, dst + measured_w, [](std::uint8_t v) { return v != 0; });
  }
  // A label of nothing but blanks without underline ends here, since it measures well but leaves
  // no ink.
  if (!inked) raise_annotation_text_error("GDI produced an empty text mask");
  return mask;
}

}  // namespace qor
