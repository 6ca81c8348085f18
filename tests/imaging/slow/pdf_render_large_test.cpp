// A page whose RGBA buffer is exactly the 1 GiB cap renders.

#include "imaging/pdf/internal/pdf_render_service.h"
#include "support/pdf_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace qor {
namespace {

TEST(PdfRenderLarge, PageAtExactlyTheBufferCapRenders) {
  const auto path = std::filesystem::temp_directory_path() / ("pdf_cap_" + std::to_string(::getpid()) + ".pdf");
  test::PdfPageFixture f;
  f.media_box = "[0 0 72 72]";
  f.content = "0 0 36 36 re f\n";
  test::write_pdf_page(path, f);
  // One inch of page at 16384 dots per inch gives 16384 x 16384 pixels of 4 bytes, which is
  // exactly 2^30 bytes.
  const PdfRenderedPage page = render_pdf_page(path.string(), 0, 16384.0f);
  std::filesystem::remove(path);
  ASSERT_EQ(page.rgba.size(), 1ull << 30);
  // PDF puts its origin at the bottom left, so the filled square covers the last rows, while row
  // 10 at column 16000 stays transparent.
  EXPECT_EQ(page.rgba[(16383ull * 16384 + 10) * 4 + 3], 255);
  EXPECT_EQ(page.rgba[(10ull * 16384 + 16000) * 4 + 3], 0);
}

}  // namespace
}  // namespace qor
