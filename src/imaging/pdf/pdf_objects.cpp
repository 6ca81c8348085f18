// PDF files, the indirect-object scan, dictionary values, inherited page
// values, boxes and image XObjects.

#include "imaging/pdf/internal/pdf_objects.h"

#include <cmath>
#include <fstream>
#include <limits>

namespace qor {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The object scan restarts one byte after each failed attempt. The last few
// runs of white space, comments and digits it walked are remembered, so that a
// restart inside a run already walked costs nothing and a hostile file
// (megabytes of "%" or of digits) stays linear.
class ObjectScanner {
 public:
  explicit ObjectScanner(std::string_view file) : s_(file) {}

  // Steps over any mix of white-space runs and comments and returns the first position holding
  // neither, or the file size. It has to loop because a comment stops at its line end, which is
  // itself white space, and another comment may follow.
  std::size_t skip_space(std::size_t p) {
    const std::size_t n = s_.size();
    while (p < n) {
      const unsigned char c = static_cast<unsigned char>(s_[p]);
      if (is_pdf_white(c)) {
        p = white_.end_of(p, [&](std::size_t q) {
          while (q < n && is_pdf_white(static_cast<unsigned char>(s_[q]))) ++q;
          return q;
        });
      } else if (c == '%') {
        // From any "%" of a line the comment ends at the same line end.
        p = comments_.end_of(p, [&](std::size_t q) {
          while (q < n && s_[q] != '\n' && s_[q] != '\r') ++q;
          return q;
        });
      } else {
        break;
      }
    }
    return p;
  }

  // Returns p unchanged when no digit stands there; the object scan reads that as "no number
  // here".
  std::size_t digits_end(std::size_t p) {
    if (p >= s_.size() || !is_digit(static_cast<unsigned char>(s_[p]))) return p;
    return digits_.end_of(p, [&](std::size_t q) {
      while (q < s_.size() && is_digit(static_cast<unsigned char>(s_[q]))) ++q;
      return q;
    });
  }

  // A digit run as a 32-bit object or generation number; absent beyond that.
  std::optional<std::int32_t> number(std::size_t begin, std::size_t end) const {
    while (begin + 1 < end && s_[begin] == '0') ++begin;
    // The loop above strips leading zeros but keeps the last digit, so "007" becomes 7 and "000"
    // stays 0. With at most ten digits left the sum fits 64 bits, and the range test below can
    // then refuse values such as 2147483648.
    if (end == begin || end - begin > 10) return std::nullopt;
    std::int64_t v = 0;
    for (std::size_t i = begin; i < end; ++i) v = v * 10 + (s_[i] - '0');
    if (v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }

 private:
  // Maximal runs [begin, end) found lately; a position inside one ends where it ends.
  struct Runs {
    // All slots start as the empty run [0, 0), which matches no position.
    std::size_t begin[4] = {};
    std::size_t end[4] = {};
    int next = 0;
    template <class Walk>
    std::size_t end_of(std::size_t p, Walk walk) {
      // With a comment remembered as [100, 5000), a restart at 101 gets 5000 back without walking
      // again.
      for (int i = 0; i < 4; ++i)
        if (p >= begin[i] && p < end[i]) return end[i];
      const std::size_t q = walk(p);
      begin[next] = p;
      end[next] = q;
      // The slots are reused in turn, so the oldest run is the one forgotten.
      next = (next + 1) % 4;
      return q;
    }
  };

  std::string_view s_;
  Runs white_, comments_, digits_;
};

// Looks `lookup` up in the page and then in its ancestors through "/Parent":
// at most kPdfMaxInheritedDictionaries dictionaries.
template <class Lookup>
auto find_inherited(std::string_view page, const PdfObjectTable& table, Lookup lookup) -> decltype(lookup(page)) {
  // The page's own value wins over its parent's, and the nearest ancestor wins over those further
  // up. The views point into the page text and the table's bodies, so both must stay unchanged
  // during the search.
  std::string_view current = pdf_object_dictionary(page);
  // The fixed number of levels also ends a "/Parent" chain that loops back on itself.
  for (int level = 0; level < kPdfMaxInheritedDictionaries; ++level) {
    // A value that is present but unusable makes the lookup return nothing, so the search goes on
    // in the parent as if the key were missing.
    if (auto value = lookup(current)) return value;
    const auto parent = pdf_dict_ref(current, "/Parent");
    if (!parent) return std::nullopt;
    const auto it = table.find(*parent);
    if (it == table.end()) return std::nullopt;
    current = pdf_object_dictionary(it->second.body);
  }
  return std::nullopt;
}

}  // namespace

// Opening at the end makes tellg the file size, which lets the cap be tested before any memory is
// taken. An empty file gives an empty string, not an absent result, so callers have to test for
// it.
std::optional<std::string> read_pdf_file_bytes(const std::string& path, std::uint64_t cap) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uint64_t>(size) > cap) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (size > 0 && !in.read(bytes.data(), size)) return std::nullopt;
  if (in.gcount() != size) return std::nullopt;
  return bytes;
}

// A file that cannot be opened answers true, so this test only rejects content; the failure to
// open shows when the bytes are read.
bool read_pdf_file_head(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  char head[1024];
  in.read(head, sizeof head);
  // A file shorter than the buffer puts the stream in a failed state, but gcount still holds the
  // bytes received. The marker may stand anywhere in them, not only at the start.
  const std::streamsize got = in.gcount();
  if (got < 5) return false;
  return std::string_view(head, static_cast<std::size_t>(got)).find("%PDF-") != std::string_view::npos;
}

// Looks for "number generation obj" from every position not inside an object already taken,
// without using the cross-reference table. When an object number occurs twice, the later one
// replaces the earlier, which suits files that are updated by appending.
PdfObjectTable parse_pdf_indirect_objects(std::string_view file) {
  PdfObjectTable table;
  ObjectScanner scan(file);
  const std::size_t n = file.size();
  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t start = pos;
    // In "1 12 0 obj" the first attempt reads 1 and 12 and finds no "obj"; the restart one byte on
    // then reads 12 and 0 and succeeds.
    pos = start + 1;  // where a failed attempt restarts
    const std::size_t a = scan.skip_space(start);
    const std::size_t a_end = scan.digits_end(a);
    if (a_end == a) continue;
    const std::size_t b = scan.skip_space(a_end);
    const std::size_t b_end = scan.digits_end(b);
    if (b_end == b) continue;
    const std::size_t c = scan.skip_space(b_end);
    // c is at most n, so compare cannot throw, and a tail shorter than three bytes simply counts
    // as unequal.
    if (file.compare(c, 3, "obj") != 0) continue;
    const auto number = scan.number(a, a_end);
    const auto generation = scan.number(b, b_end);
    if (!number || !generation) continue;
    const std::size_t body_begin = c + 3;
    if (n - body_begin < 6) break;
    const std::size_t end = file.find("endobj", body_begin);
    // With no "endobj" from here on, no later object could be closed either, so the scan ends with
    // what it has.
    if (end == std::string_view::npos) break;
    if (table.size() >= kPdfMaxObjects) break;
    PdfIndirectObject& object = table[*number];
    object.number = *number;
    object.generation = *generation;
    object.body.assign(file.substr(body_begin, end - body_begin));
    // Continues behind the six bytes of "endobj", so text inside the body that looks like an
    // object header is not scanned.
    pos = end + 6;
  }
  return table;
}

std::optional<std::string> pdf_object_body(const PdfObjectTable& table, std::int32_t number) {
  const auto it = table.find(number);
  if (it == table.end()) return std::nullopt;
  return it->second.body;
}

// Cuts at the first "stream", which keeps binary stream data away from the tokenizer. The result
// is a view into body and lives only as long as it does.
std::string_view pdf_object_dictionary(std::string_view body) {
  const std::size_t at = body.find("stream");
  return at == std::string_view::npos ? body : body.substr(0, at);
}

// A reference gives the whole body of the object it names, while an inline dictionary or array is
// rebuilt from its tokens with single spaces: "[0 0 612 792]" becomes "[ 0 0 612 792 ]". Any other
// kind of value is passed over and the next occurrence of the key is tried.
std::optional<std::string> pdf_dict_value_text(std::string_view text, const PdfObjectTable& table,
                                               std::string_view key) {
  const PdfTokens tokens = tokenize_pdf(text);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != PdfTokenKind::name || tokens[i].text != key) continue;
    if (pdf_is_reference_at(tokens, i + 1)) {
      const auto number = pdf_reference_number(tokens, i + 1);
      if (!number) return std::nullopt;
      return pdf_object_body(table, *number);
    }
    const PdfTokenKind k = tokens[i + 1].kind;
    if (k != PdfTokenKind::dict_open && k != PdfTokenKind::array_open) continue;
    const std::size_t end = pdf_container_end(tokens, i + 1);
    std::string joined;
    for (std::size_t j = i + 1; j <= end; ++j) {
      if (j > i + 1) joined += ' ';
      joined += tokens[j].text;
    }
    return joined;
  }
  return std::nullopt;
}

std::optional<std::string> resolve_inherited_page_value(std::string_view page, const PdfObjectTable& table,
                                                        std::string_view key) {
  return find_inherited(page, table, [&](std::string_view d) { return pdf_dict_value_text(d, table, key); });
}

std::optional<std::int32_t> resolve_inherited_page_int(std::string_view page, const PdfObjectTable& table,
                                                       std::string_view key) {
  return find_inherited(page, table, [&](std::string_view d) { return pdf_dict_int(d, key); });
}

std::optional<PdfMediaBox> parse_pdf_box(std::string_view text, std::string_view key) {
  const PdfTokens tokens = tokenize_pdf(text);
  // The smallest box takes six tokens: the key, the opening bracket and four numbers.
  if (tokens.size() < 6) return std::nullopt;
  for (std::size_t i = 0; i + 5 < tokens.size(); ++i) {
    if (tokens[i].kind != PdfTokenKind::name || tokens[i].text != key) continue;
    if (tokens[i + 1].kind != PdfTokenKind::array_open) continue;
    double v[4] = {};
    int count = 0;
    for (std::size_t j = i + 2; j < tokens.size() && tokens[j].kind != PdfTokenKind::array_close; ++j) {
      if (tokens[j].kind != PdfTokenKind::number) continue;
      // Numbers past the fourth are counted but not stored, so v cannot overflow.
      if (count < 4) v[count] = tokens[j].number;
      ++count;
    }
    if (count < 4) continue;
    // Infinite corners would make the page-to-pixel scale meaningless.
    bool finite = true;
    for (const double x : v) finite = finite && std::isfinite(x);
    // The corners must come as left, bottom, right, top with a positive width and height.
    // Otherwise the next occurrence of the key is tried, and resolve_page_box then turns to the
    // parent.
    if (finite && v[2] > v[0] && v[3] > v[1]) return PdfMediaBox{v[0], v[1], v[2], v[3]};
  }
  return std::nullopt;
}

std::optional<PdfMediaBox> parse_pdf_media_box(std::string_view text) { return parse_pdf_box(text, "/MediaBox"); }

std::optional<PdfMediaBox> resolve_page_box(std::string_view page, const PdfObjectTable& table,
                                            std::string_view key) {
  return find_inherited(page, table, [&](std::string_view d) { return parse_pdf_box(d, key); });
}

std::optional<PdfMediaBox> resolve_page_media_box(std::string_view page, const PdfObjectTable& table) {
  return resolve_page_box(page, table, "/MediaBox");
}

// Maps decoded names to object numbers, so a resource written "/Im#31" is found as "Im1". XObjects
// with another subtype, such as forms, are left out.
std::map<std::string, std::int32_t> collect_pdf_image_xobjects(std::string_view resources,
                                                               const PdfObjectTable& table) {
  std::map<std::string, std::int32_t> images;
  const PdfTokens tokens = tokenize_pdf(resources);
  const auto key = find_pdf_key(tokens, "/XObject");
  if (!key || tokens[key->first].kind != PdfTokenKind::dict_open) return images;
  for (std::size_t i = key->first + 1; i < key->second; ++i) {
    if (tokens[i].kind != PdfTokenKind::name || !pdf_is_reference_at(tokens, i + 1)) continue;
    const auto number = pdf_reference_number(tokens, i + 1);
    const auto it = number ? table.find(*number) : table.end();
    if (it != table.end() &&
        pdf_dict_has_name_pair(pdf_object_dictionary(it->second.body), "/Subtype", "/Image"))
      images[decode_pdf_name(tokens[i].text)] = *number;
    // Skips the three tokens of the reference: from a name at 4 this reaches 7, and the loop's own
    // step lands on the next name at 8.
    i += 3;
  }
  return images;
}

}  // namespace qor
