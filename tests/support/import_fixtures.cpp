/*
 * Builds the import sources on disk: each helper fills a fixture object in memory and hands it to
 * the PNG, PDF or ZIP writer.
 */
#include "support/import_fixtures.h"

#include "support/pdf_fixtures.h"
#include "support/png_fixtures.h"
#include "support/zip_fixtures.h"

#include <cstdint>

namespace qor::test {

void write_design_png(const std::filesystem::path& path, std::uint32_t rgb) {
  std::filesystem::create_directories(path.parent_path());
  PngFixture png;
  png.width = png.height = 2;
  for (int i = 0; i < 4; ++i) {
    // The colour is taken as 0xRRGGBB: 0xCC3333 gives the bytes CC 33 33, and 255 makes the pixel
    // opaque.
    png.data.insert(png.data.end(), {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                     static_cast<std::uint8_t>(rgb), 255});
  }
  write_png_fixture(path.string(), png);
}

std::vector<std::string> write_design_folder(const std::filesystem::path& folder) {
  write_design_png(folder / "B.png", 0xCC3333);
  write_design_png(folder / "a.png", 0x33CC33);
  write_design_png(folder / "sub" / "c.png", 0x3333CC);
  // Byte order puts 'B' (0x42) before 'a' (0x61), so a listing that ignores case gives a different
  // order.
  return {(folder / "B.png").string(), (folder / "a.png").string(), (folder / "sub" / "c.png").string()};
}

std::string write_pdf_pages(const std::filesystem::path& path, int pages) {
  PdfBuilder pdf;
  const int root = add_pdf_pages(pdf, std::vector<PdfPageFixture>(static_cast<std::size_t>(pages)));
  // add_pdf_pages supplies the root that end_section needs, so the pages have to be added first.
  pdf.end_section(root);
  return pdf.write(path);
}

std::string write_named_zip(const std::filesystem::path& path,
                            const std::vector<std::pair<std::string, std::string>>& entries) {
  ZipFixture zip;
  for (const auto& [name, content] : entries) zip.entries.push_back(zip_entry(name, content));
  return write_zip_fixture(path.string(), zip);
}

}  // namespace qor::test
