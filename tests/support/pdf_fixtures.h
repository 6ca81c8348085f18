#pragma once

// PDF files written in code for the spot-white tests, fuzz seeds and
// benchmarks: numbered objects, streams (plain or Flate), sections with a
// correct cross-reference table, incremental updates, object streams with a
// cross-reference stream, page trees and image XObjects. No text, no fonts.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::test {

// zlib data with its header, as a /FlateDecode stream holds it.
std::string pdf_flate(const std::string& data);

class PdfBuilder {
 public:
  PdfBuilder();  // the header and a binary comment line

  int reserve() { return next_++; }
  // "n 0 obj <body> endobj"; the body is written as given.
  void object(int number, const std::string& body);
  int add(const std::string& body);
  // A stream object: `entries` are the dictionary's entries without /Length
  // (and without /Filter, which `flate` adds).
  void stream(int number, const std::string& entries, const std::string& data, bool flate = false);
  int add_stream(const std::string& entries, const std::string& data, bool flate = false);
  // Objects stored inside one object stream (numbered by the builder); the
  // section then ends with a cross-reference stream.
  void packed_objects(const std::vector<std::pair<int, std::string>>& objects);
  // Raw bytes, for damaged files.
  void raw(const std::string& bytes) { out_ += bytes; }

  // Ends the current section with its cross-reference data and trailer;
  // objects written afterwards form an incremental update.
  void end_section(int root);

  const std::string& bytes() const { return out_; }
  std::string write(const std::filesystem::path& path) const;

 private:
  struct Packed {
    int stream = 0;
    int index = 0;
  };
  std::string out_;
  int next_ = 1;
  std::map<int, std::size_t> offsets_;  // of this section
  std::map<int, Packed> packed_;
  std::optional<std::size_t> previous_xref_;
};

// The Separation colour space of a white ink, written directly.
std::string pdf_white_separation(const std::string& name = "/White");

struct PdfPageFixture {
  std::string media_box = "[0 0 100 100]";
  std::string resources = "<< >>";  // a dictionary, or "n 0 R"
  std::string content;              // one content stream, Flate-compressed
  std::string extra;                // further page entries ("/Rotate 90")
};

// Catalog, one /Pages node and the pages in order; returns the catalog's number.
int add_pdf_pages(PdfBuilder& pdf, const std::vector<PdfPageFixture>& pages);

// A one-page file written whole.
std::string write_pdf_page(const std::filesystem::path& path, const PdfPageFixture& page);

struct PdfImageFixture {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int bits = 8;
  std::string color_space = "/DeviceGray";  // empty for none
  std::string samples;                       // as stored (16-bit big-endian)
  bool flate = true;
  std::optional<int> smask;                  // object number of a soft mask
  std::string extra;                         // further entries ("/DecodeParms ...")
};

int add_pdf_image(PdfBuilder& pdf, const PdfImageFixture& image);

}  // namespace qor::test
