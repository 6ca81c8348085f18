/*
 * Builds PDF files in one growing buffer and notes the byte offset of each object as it is
 * appended. end_section then writes the cross-reference data for the objects added since the last
 * section, so it must run before write. Objects added after it form a further section that points
 * back through /Prev. The page and image helpers only add objects; write_pdf_page runs the whole
 * sequence.
 */
#include "support/pdf_fixtures.h"

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace qor::test {

std::string pdf_flate(const std::string& data) {
  // compressBound gives the worst case, so the buffer is large enough; compress2 then sets size to
  // the real length, and the resize drops the rest.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 6) != Z_OK)
    throw std::runtime_error("pdf_flate: compress failed");
  out.resize(size);
  return out;
}

PdfBuilder::PdfBuilder() { out_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"; }

// The offset is taken before appending because it must point at the object's number. Numbers may
// be written in any order, as readers find objects by offset.
void PdfBuilder::object(int number, const std::string& body) {
  offsets_[number] = out_.size();
  out_ += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
}

int PdfBuilder::add(const std::string& body) {
  const int n = reserve();
  object(n, body);
  return n;
}

void PdfBuilder::stream(int number, const std::string& entries, const std::string& data, bool flate) {
  const std::string stored = flate ? pdf_flate(data) : data;
  std::string body = "<< " + entries + (flate ? " /Filter /FlateDecode" : "") +
                     " /Length " + std::to_string(stored.size()) + " >>\nstream\n" + stored + "\nendstream";
  object(number, body);
}

int PdfBuilder::add_stream(const std::string& entries, const std::string& data, bool flate) {
  const int n = reserve();
  stream(n, entries, data, flate);
  return n;
}

// The header pairs each number with its body's offset, counted from /First. Object 5 as "<<>>" and
// object 6 as "null" give "5 0 6 5 " and /First 8, since the first body and its newline take five
// bytes. Packing anything makes end_section write a cross-reference stream.
void PdfBuilder::packed_objects(const std::vector<std::pair<int, std::string>>& objects) {
  const int stream_number = reserve();
  std::string header;
  std::string bodies;
  int index = 0;
  for (const auto& [number, body] : objects) {
    header += std::to_string(number) + " " + std::to_string(bodies.size()) + " ";
    bodies += body + "\n";
    packed_[number] = Packed{stream_number, index++};
  }
  stream(stream_number,
         "/Type /ObjStm /N " + std::to_string(objects.size()) + " /First " + std::to_string(header.size()),
         header + bodies, true);
}

void PdfBuilder::end_section(int root) {
  const std::string prev = previous_xref_ ? " /Prev " + std::to_string(*previous_xref_) : "";
  // A classic table holds only file offsets and cannot point into an object stream, so it serves
  // only when nothing was packed.
  if (packed_.empty()) {
    const std::size_t xref = out_.size();
    out_ += "xref\n";
    if (!previous_xref_) out_ += "0 1\n0000000000 65535 f \n";
    for (const auto& [number, offset] : offsets_) {
      char line[32];
      std::snprintf(line, sizeof line, "%d 1\n%010zu 00000 n \n", number, offset);
      out_ += line;
    }
    out_ += "trailer\n<< /Size " + std::to_string(next_) + " /Root " + std::to_string(root) + " 0 R" + prev +
            " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    previous_xref_ = xref;
  } else {
    // A cross-reference stream: one 7-byte entry (type, 4-byte field, 2-byte field) per number.
    const int self = reserve();
    const std::size_t xref = out_.size();
    // The stream must list itself, so its offset is recorded before the entries are built. Nothing
    // may be appended between here and the stream call.
    offsets_[self] = xref;
    std::string entries;
    auto entry = [&](int type, std::uint32_t a, std::uint16_t b) {
      entries += static_cast<char>(type);
      // High byte first, as the format requires: offset 300 is stored as 00 00 01 2C.
      for (int s = 24; s >= 0; s -= 8) entries += static_cast<char>((a >> s) & 0xFF);
      entries += static_cast<char>(b >> 8);
      entries += static_cast<char>(b & 0xFF);
    };
    std::string index;
    // Numbers not written in this section are left out, so their entries in earlier sections stay
    // valid. Each listed number gets its own "n 1" range in /Index, in the same order as the
    // entries.
    for (int n = 0; n < next_; ++n) {
      const auto o = offsets_.find(n);
      const auto p = packed_.find(n);
      if (o != offsets_.end())
        entry(1, static_cast<std::uint32_t>(o->second), 0);
      else if (p != packed_.end())
        entry(2, static_cast<std::uint32_t>(p->second.stream), static_cast<std::uint16_t>(p->second.index));
      else if (n == 0 && !previous_xref_)
        entry(0, 0, 65535);
      else
        continue;
      index += std::to_string(n) + " 1 ";
    }
    stream(self,
           "/Type /XRef /Size " + std::to_string(next_) + " /Index [" + index + "] /W [1 4 2] /Root " +
               std::to_string(root) + " 0 R" + prev,
           entries);
    out_ += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    previous_xref_ = xref;
  }
  offsets_.clear();
  packed_.clear();
}

std::string PdfBuilder::write(const std::filesystem::path& path) const {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(out_.data(), static_cast<std::streamsize>(out_.size()));
  if (!f) throw std::runtime_error("PdfBuilder: cannot write " + path.string());
  return path.string();
}

// The name needs its leading slash. The tint runs linearly from no ink to full black in the CMYK
// alternate: 0.5 gives 0 0 0 0.5.
std::string pdf_white_separation(const std::string& name) {
  return "[/Separation " + name +
         " /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>]";
}

// The tree's number is reserved first because each page names it as /Parent, while the tree's own
// body needs all page numbers and so comes last. The caller passes the returned catalog number to
// end_section.
int add_pdf_pages(PdfBuilder& pdf, const std::vector<PdfPageFixture>& pages) {
  const int catalog = pdf.reserve();
  const int tree = pdf.reserve();
  std::string kids;
  for (const PdfPageFixture& page : pages) {
    const int content = pdf.add_stream("", page.content, true);
    const int number = pdf.add("<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox " +
                               page.media_box + " /Resources " + page.resources + " /Contents " +
                               std::to_string(content) + " 0 R " + page.extra + " >>");
    kids += std::to_string(number) + " 0 R ";
  }
  pdf.object(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  pdf.object(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  return catalog;
}

std::string write_pdf_page(const std::filesystem::path& path, const PdfPageFixture& page) {
  PdfBuilder pdf;
  pdf.end_section(add_pdf_pages(pdf, {page}));
  return pdf.write(path);
}

int add_pdf_image(PdfBuilder& pdf, const PdfImageFixture& image) {
  std::string entries = "/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                        std::to_string(image.height) + " /BitsPerComponent " + std::to_string(image.bits);
  if (!image.color_space.empty()) entries += " /ColorSpace " + image.color_space;
  // The mask is named by object number, so it is usually added first with this same function,
  // which returns that number.
  if (image.smask) entries += " /SMask " + std::to_string(*image.smask) + " 0 R";
  if (!image.extra.empty()) entries += " " + image.extra;
  return pdf.add_stream(entries, image.samples, image.flate);
}

}  // namespace qor::test
