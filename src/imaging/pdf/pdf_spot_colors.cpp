/*
 * Works out which PDF colour spaces stand for spot inks, above all white, and decodes the image
 * planes that use them. Two recursive walkers do the parsing: classify serves colours set by
 * content streams, and resolve serves image colour spaces, with lookup_named sending names back
 * into resolve through the resources. Both take an inclusive token range, follow references and
 * return nullopt for whatever they do not handle. The two decode functions at the end check an
 * image dictionary first and read its samples last. A lone non-white Separation is accepted as
 * white, a rule applied both to the collected map and to images.
 */
#include "imaging/pdf/internal/pdf_spot_colors.h"

#include "imaging/pdf/internal/pdf_streams.h"

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

// The last index is inclusive, and the test against t.size() lets callers probe past a short array
// without a check of their own. An empty text matches any name.
bool is_name(const PdfTokens& t, std::size_t i, std::size_t last, std::string_view text = {}) {
  return i <= last && i < t.size() && t[i].kind == PdfTokenKind::name && (text.empty() || t[i].text == text);
}

bool is_kind(const PdfTokens& t, std::size_t i, std::size_t last, PdfTokenKind kind) {
  return i <= last && i < t.size() && t[i].kind == kind;
}

// The tokens of a referenced object's body, or empty.
PdfTokens referenced_tokens(const PdfTokens& t, std::size_t i, const PdfObjectTable& table) {
  const auto number = pdf_reference_number(t, i);
  if (!number) return {};
  const auto it = table.find(*number);
  if (it == table.end()) return {};
  return tokenize_pdf(pdf_object_dictionary(it->second.body));
}

// Calls visit(name index, value first, value last) for each entry of the
// resources' first "/ColorSpace" dictionary (a direct one only) until it answers true.
template <class Visit>
void for_each_color_space_entry(const PdfTokens& t, Visit visit) {
  // A /ColorSpace value that is itself a reference is not followed, so such resources yield no
  // entries.
  const auto key = find_pdf_key(t, "/ColorSpace");
  if (!key || t[key->first].kind != PdfTokenKind::dict_open) return;
  for (std::size_t i = key->first + 1; i < key->second; ++i) {
    if (t[i].kind != PdfTokenKind::name || i + 1 >= key->second) continue;
    const std::size_t end = pdf_value_end(t, i + 1);
    if (visit(i, i + 1, end)) return;
    // Jumps to the last token of the value, so names inside it, such as /Separation, are not taken
    // for further entries.
    i = end;
  }
}

// Accepts a Separation of any real ink, but a DeviceN only if one of its colorants is white. The
// depth grows with each reference followed, which ends a cycle such as an object that refers to
// itself.
std::optional<SpotColorSpaceInfo> classify(const PdfTokens& t, std::size_t first, std::size_t last,
                                           const PdfObjectTable& table, int depth) {
  if (depth > kPdfMaxColorSpaceDepth || first > last || first >= t.size()) return std::nullopt;
  // A reference takes three tokens, as in "12 0 R", so all three must lie within the range.
  if (pdf_is_reference_at(t, first) && first + 2 <= last) {
    const PdfTokens body = referenced_tokens(t, first, table);
    if (body.empty()) return std::nullopt;
    return classify(body, 0, body.size() - 1, table, depth + 1);
  }
  if (!is_kind(t, first, last, PdfTokenKind::array_open)) return std::nullopt;
  if (is_name(t, first + 1, last, "/Separation") && is_name(t, first + 2, last)) {
    const bool white = is_white_colorant_name(t[first + 2].text);
    if (!white && !is_real_colorant_name(t[first + 2].text)) return std::nullopt;
    return SpotColorSpaceInfo{true, 0, 1, white};
  }
  if (is_name(t, first + 1, last, "/DeviceN") && is_kind(t, first + 2, last, PdfTokenKind::array_open)) {
    // For [/DeviceN [/A /B] ...] starting at token 0, the names are tokens 3 and 4 and the inner
    // bracket closes at 5. The component count is 5 - 0 - 3 = 2, and if /B is the white one its
    // index is 1. With several white names the first wins.
    const std::size_t close = std::min(pdf_container_end(t, first + 2), last);
    std::int32_t names = 0;
    std::optional<std::int32_t> white;
    for (std::size_t i = first + 3; i < close; ++i) {
      if (t[i].kind != PdfTokenKind::name) continue;
      if (!white && is_white_colorant_name(t[i].text)) white = names;
      ++names;
    }
    // A DeviceN without white is left out altogether, unlike a non-white Separation, which may yet
    // stand in for white.
    if (!white) return std::nullopt;
    return SpotColorSpaceInfo{true, *white, static_cast<std::int32_t>(close - first - 3), true};
  }
  return std::nullopt;
}

std::optional<PdfImageColorSpace> lookup_named(std::string_view resources, std::string_view name,
                                               const PdfObjectTable& table, int depth);

// Fills the flags that image decoding needs. Device spaces come back present but not as
// separations, so callers can tell a known ordinary space from nullopt, which means the value was
// not understood.
std::optional<PdfImageColorSpace> resolve(const PdfTokens& t, std::size_t first, std::size_t last,
                                          const PdfObjectTable& table, std::string_view resources, int depth) {
  if (depth > kPdfMaxColorSpaceDepth || first > last || first >= t.size()) return std::nullopt;
  if (pdf_is_reference_at(t, first) && first + 2 <= last) {
    const PdfTokens body = referenced_tokens(t, first, table);
    if (body.empty()) return std::nullopt;
    return resolve(body, 0, body.size() - 1, table, resources, depth + 1);
  }
  if (t[first].kind == PdfTokenKind::name) {
    PdfImageColorSpace cs;
    cs.present = true;
    if (t[first].text == "/DeviceGray") {
      cs.gray = true;
      return cs;
    }
    if (t[first].text == "/DeviceRGB" || t[first].text == "/DeviceCMYK") return cs;
    // Any other name is an alias to look up in the resources. The depth rises here and again in
    // lookup_named, so an alias that names itself ends at the limit.
    return lookup_named(resources, decode_pdf_name(t[first].text), table, depth + 1);
  }
  if (!is_kind(t, first, last, PdfTokenKind::array_open)) return std::nullopt;
  if (is_name(t, first + 1, last, "/Separation") && is_name(t, first + 2, last)) {
    if (!is_real_colorant_name(t[first + 2].text)) return std::nullopt;
    PdfImageColorSpace cs;
    cs.present = true;
    cs.separation = true;
    cs.white = is_white_colorant_name(t[first + 2].text);
    return cs;
  }
  // The layout is base, highest index, lookup table. In [/Indexed 7 0 R 255 9 0 R] the base ends
  // at token 4, the highest index is token 5 and the table reference is tokens 6 to 8.
  if (is_name(t, first + 1, last, "/Indexed") && first + 2 <= last) {
    const std::size_t base_end = pdf_value_end(t, first + 2);
    auto cs = resolve(t, first + 2, base_end, table, resources, depth + 1);
    // Only a Separation base is taken: it has one component, so each palette entry is exactly one
    // byte.
    if (!cs || !cs->separation) return std::nullopt;
    const std::size_t h = base_end + 1;
    // NaN has to be refused before the clamp, which would pass it on to an undefined conversion to
    // an integer.
    if (!is_kind(t, h, last, PdfTokenKind::number) || std::isnan(t[h].number)) return std::nullopt;
    const double hival = std::clamp(std::round(t[h].number), 0.0, 255.0);
    // The highest index is itself valid, so a value of 3 means 4 entries.
    const std::size_t entries = static_cast<std::size_t>(hival) + 1;
    // The table must be a referenced object; one written inline as a string gives nullopt.
    if (!pdf_is_reference_at(t, h + 1) || h + 3 > last) return std::nullopt;
    const auto number = pdf_reference_number(t, h + 1);
    if (!number) return std::nullopt;
    auto lookup = read_pdf_lookup_data(table, *number, entries);
    if (!lookup || lookup->size() != entries) return std::nullopt;
    cs->indexed = true;
    cs->lookup = std::move(*lookup);
    return cs;
  }
  return std::nullopt;
}

// The name must already be in the form decode_pdf_name returns, because the keys are decoded
// before the comparison. The first matching entry ends the search even if its value cannot be
// resolved. The resources are tokenized afresh on every call.
std::optional<PdfImageColorSpace> lookup_named(std::string_view resources, std::string_view name,
                                               const PdfObjectTable& table, int depth) {
  if (depth > kPdfMaxColorSpaceDepth) return std::nullopt;
  const PdfTokens t = tokenize_pdf(resources);
  std::optional<PdfImageColorSpace> found;
  for_each_color_space_entry(t, [&](std::size_t n, std::size_t first, std::size_t last) {
    if (decode_pdf_name(t[n].text) != name) return false;
    found = resolve(t, first, last, table, resources, depth + 1);
    return true;
  });
  return found;
}

// Writes the outputs only when both values are present and above zero, so the casts to unsigned
// cannot wrap.
bool positive_size(std::string_view dictionary, std::uint32_t& width, std::uint32_t& height) {
  const auto w = pdf_dict_int(dictionary, "/Width");
  const auto h = pdf_dict_int(dictionary, "/Height");
  if (!w || !h || *w <= 0 || *h <= 0) return false;
  width = static_cast<std::uint32_t>(*w);
  height = static_cast<std::uint32_t>(*h);
  return true;
}

}  // namespace

bool is_white_colorant_name(std::string_view name) {
  const std::string n = normalize_pdf_name(name);
  return n == "white" || n == "spotwhite" || n == "whiteink";
}

// PDF reserves "All" for every colorant at once and "None" for no output, so neither names an ink
// of its own.
bool is_real_colorant_name(std::string_view name) {
  const std::string n = normalize_pdf_name(name);
  return !n.empty() && n != "all" && n != "none";
}

std::optional<SpotColorSpaceInfo> classify_spot_color_space(const PdfTokens& tokens, std::size_t first,
                                                            std::size_t last, const PdfObjectTable& table) {
  return classify(tokens, first, last, table, 0);
}

// Keys are decoded names, which is what content streams are matched against. If a name occurs
// twice, the later entry that classifies replaces the earlier one.
SpotColorSpaceMap collect_spot_color_spaces(std::string_view resources, const PdfObjectTable& table) {
  SpotColorSpaceMap map;
  const PdfTokens t = tokenize_pdf(resources);
  for_each_color_space_entry(t, [&](std::size_t n, std::size_t first, std::size_t last) {
    if (auto info = classify(t, first, last, table, 0)) map[decode_pdf_name(t[n].text)] = *info;
    return false;
  });
  auto plain_separation = [](const SpotColorSpaceInfo& i) { return i.valid && !i.is_white && i.component_count == 1; };
  int separations = 0;
  bool white = false;
  for (const auto& [name, info] : map) {
    if (plain_separation(info)) ++separations;
    if (info.valid && info.is_white) white = true;
  }
  // A non-white Separation stays only when it is the single candidate. Gold alone is kept and
  // treated as white; Gold and Silver are both erased; White and Gold leave White. A DeviceN
  // containing white also displaces a plain Separation.
  if (separations >= 1 && (separations >= 2 || white)) std::erase_if(map, [&](const auto& e) {
      return plain_separation(e.second);
    });
  return map;
}

std::optional<PdfImageColorSpace> resolve_pdf_image_color_space(const PdfTokens& tokens, std::size_t first,
                                                                std::size_t last, const PdfObjectTable& table,
                                                                std::string_view resources) {
  return resolve(tokens, first, last, table, resources, 0);
}

std::optional<PdfImageColorSpace> lookup_named_color_space(std::string_view resources, std::string_view name,
                                                           const PdfObjectTable& table) {
  return lookup_named(resources, name, table, 0);
}

std::optional<PdfImageColorSpace> pdf_image_color_space(std::string_view image_body, const PdfObjectTable& table,
                                                        std::string_view resources) {
  const PdfTokens t = tokenize_pdf(pdf_object_dictionary(image_body));
  const auto key = find_pdf_key(t, "/ColorSpace");
  if (!key) return std::nullopt;
  return resolve(t, key->first, pdf_value_end(t, key->first), table, resources, 0);
}

// Counts entries, not distinct inks: two names for the same non-white Separation add 2. The pair
// holds the non-white count and whether a white one exists.
std::pair<int, bool> count_separation_color_spaces(std::string_view resources, const PdfObjectTable& table) {
  std::pair<int, bool> result{0, false};
  const PdfTokens t = tokenize_pdf(resources);
  for_each_color_space_entry(t, [&](std::size_t, std::size_t first, std::size_t last) {
    const auto cs = resolve(t, first, last, table, {}, 0);
    if (cs && cs->present && cs->separation) {
      if (cs->white)
        result.second = true;
      else
        ++result.first;
    }
    return false;
  });
  return result;
}

std::optional<PdfImagePlane> decode_spot_image_plane(std::string_view image_body, const PdfObjectTable& table,
                                                     std::string_view resources) {
  PdfImagePlane plane;
  if (!positive_size(pdf_object_dictionary(image_body), plane.width, plane.height)) return std::nullopt;
  const auto cs = pdf_image_color_space(image_body, table, resources);
  if (!cs || !cs->separation) return std::nullopt;
  if (!cs->white) {
    // A lone non-white Separation stands for the white ink; beside a white or
    // a second Separation it is just another ink.
    const auto [others, white] = count_separation_color_spaces(resources, table);
    // The image's own ink is part of the count when the resources list it, so a count of 1 still
    // means alone. Gold gives (1, false) and passes, Gold with Silver gives (2, false) and fails,
    // White with Gold gives (1, true) and fails.
    if (white || others >= 2) return std::nullopt;
  }
  auto samples = decode_pdf_image_samples(image_body, plane.width, plane.height);
  if (!samples) return std::nullopt;
  if (cs->indexed) {
    // Turns palette indexes into tints in place. With a table of 0, 128, 255 a sample of 2 becomes
    // 255, while an index past the table becomes 0, meaning no ink.
    for (auto& s : *samples)
      s = s < cs->lookup.size() ? static_cast<std::uint8_t>(cs->lookup[s]) : 0;
  }
  plane.samples = std::move(*samples);
  return plane;
}

// The plane has the mask's own width and height, which need not match those of the image that
// refers to it.
std::optional<PdfImagePlane> decode_image_soft_mask(std::string_view image_body, const PdfObjectTable& table,
                                                    std::string_view resources) {
  const auto number = pdf_dict_ref(pdf_object_dictionary(image_body), "/SMask");
  if (!number) return std::nullopt;
  const auto it = table.find(*number);
  if (it == table.end()) return std::nullopt;
  const std::string& body = it->second.body;
  PdfImagePlane plane;
  if (!positive_size(pdf_object_dictionary(body), plane.width, plane.height)) return std::nullopt;
  const auto cs = pdf_image_color_space(body, table, resources);
  // Only a space that was resolved and is not gray rules the mask out. A missing or unresolved one
  // goes on to the sample decoder, which may still refuse it.
  if (cs && !cs->gray) return std::nullopt;
  auto samples = decode_pdf_image_samples(body, plane.width, plane.height);
  if (!samples) return std::nullopt;
  plane.samples = std::move(*samples);
  return plane;
}

}  // namespace qor
