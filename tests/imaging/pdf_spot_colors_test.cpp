/*
 * Checks how PDF colour spaces are recognised as spot colours, with white singled out, and how
 * image samples in such spaces become planes of one byte per pixel. PDF text goes through the
 * tokenizer and the classifier first, then through the filter over a page's resources, and at last
 * through the image decoders, which build on the same rules. Hand-filled object tables take the
 * place of a parsed document, so a reference such as "9 0 R" resolves only if the test put object
 * 9 there. The tests share no state and can run in any order.
 */
#include "imaging/pdf/internal/pdf_spot_colors.h"

#include "support/pdf_fixtures.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

// The classifier takes the index of the last token, not one past it, so the text must yield at
// least one token or the subtraction would wrap. With the default empty table, no reference
// resolves.
std::optional<SpotColorSpaceInfo> classify(const std::string& text, const PdfObjectTable& table = {}) {
  const PdfTokens t = tokenize_pdf(text);
  return classify_spot_color_space(t, 0, t.size() - 1, table);
}

// The length is taken from the data itself, so samples containing zero bytes are carried whole as
// long as the caller's string was built with an explicit size.
std::string stream_object(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

TEST(PdfSpotColors, ColorantNamesAndClassification) {
  // "#20" is the PDF escape for a space. The names also vary in case and separator, and all of
  // them must count as white.
  for (const char* n : {"/White", "/Spot#20White", "/WHITE_INK", "/spot_white"}) {
    EXPECT_TRUE(is_white_colorant_name(n)) << n;
    const auto info = classify(test::pdf_white_separation(n));
    ASSERT_TRUE(info) << n;
    EXPECT_TRUE(info->valid && info->is_white);
    EXPECT_EQ(info->component_count, 1);
  }
  // PDF reserves All and None for all colorants and for no output, and "/#20" decodes to a lone
  // space, so none of the three names an actual ink.
  for (const char* n : {"/All", "/None", "/#20"}) {
    EXPECT_FALSE(is_real_colorant_name(n)) << n;
    EXPECT_FALSE(classify(test::pdf_white_separation(n))) << n;
  }
  // A spot colour that is not white is still classified, because the page filter may keep it when
  // no white is present.
  const auto gold = classify(test::pdf_white_separation("/Gold"));
  ASSERT_TRUE(gold);
  EXPECT_FALSE(gold->is_white);

  // The index counts from zero, so White after Cyan is 1. Object 5, the tint function, is not in
  // the table, which shows that classification does not need it.
  const auto devicen = classify("[/DeviceN [/Cyan /White] /DeviceCMYK 5 0 R]");
  ASSERT_TRUE(devicen);
  EXPECT_EQ(devicen->white_component_index, 1);
  EXPECT_EQ(devicen->component_count, 2);
  EXPECT_FALSE(classify("[/DeviceN [/Cyan /Magenta] /DeviceCMYK 5 0 R]"));
  for (const char* other : {"/DeviceRGB", "[/ICCBased 3 0 R]", "[/Indexed /DeviceRGB 1 <00>]", "[/Separation]"})
    EXPECT_FALSE(classify(other)) << other;

  PdfObjectTable table;
  // Object 10 leads to 9 and resolves through two steps. Objects 11 and 12 point at each other,
  // and 13 does not exist.
  table[9] = PdfIndirectObject{9, 0, test::pdf_white_separation()};
  table[10] = PdfIndirectObject{10, 0, "9 0 R"};
  table[11] = PdfIndirectObject{11, 0, "12 0 R"};
  table[12] = PdfIndirectObject{12, 0, "11 0 R"};
  EXPECT_TRUE(classify("10 0 R", table));
  EXPECT_FALSE(classify("11 0 R", table));  // a cycle ends
  EXPECT_FALSE(classify("13 0 R", table));
}

TEST(PdfSpotColors, PageSpotMapFilter) {
  const std::string white = test::pdf_white_separation();
  const std::string gold = test::pdf_white_separation("/Gold");
  const std::string silver = test::pdf_white_separation("/Silver");
  const std::string devicen = "[/DeviceN [/Cyan /White] /DeviceCMYK 5 0 R]";
  struct Case {
    std::string color_spaces;
    std::vector<std::string> kept;
  };
  // White pushes out other spot colours, and a DeviceN containing White counts as white. One lone
  // non-white spot is kept, but two are ambiguous and leave nothing. Device spaces do not count as
  // spots, and in the last case a later device space with the same decoded name does not displace
  // the white entry.
  const Case cases[] = {
      {"/CS0 " + white + " /CS1 " + gold, {"CS0"}},
      {"/CS1 " + gold + " /RGB /DeviceRGB", {"CS1"}},
      {"/CS1 " + gold + " /CS2 " + silver, {}},
      {"/CS1 " + gold + " /DN " + devicen, {"DN"}},
      {"/C#20S " + white + " /C#20S /DeviceRGB", {"C S"}},
  };
  for (const Case& c : cases) {
    const auto map = collect_spot_color_spaces("<< /ColorSpace << " + c.color_spaces + " >> >>", {});
    std::vector<std::string> names;
    for (const auto& [name, info] : map) names.push_back(name);
    EXPECT_EQ(names, c.kept) << c.color_spaces;
  }
  // Object 4 is not in the table, and an unresolved dictionary gives an empty map instead of an
  // error.
  EXPECT_TRUE(collect_spot_color_spaces("<< /ColorSpace 4 0 R >>", {}).empty());
}

TEST(PdfSpotColors, ImageColorSpaces) {
  PdfObjectTable table;
  // The hex string is a palette of four one-byte entries: 10, 20, 30 and 40.
  table[9] = PdfIndirectObject{9, 0, "<0A141E28>"};
  table[10] = PdfIndirectObject{10, 0, test::pdf_white_separation()};
  table[11] = PdfIndirectObject{11, 0, "11 0 R"};
  const std::string resources =
      "<< /ColorSpace << /W 10 0 R /G " + test::pdf_white_separation("/Gold") + " /Loop /Loop /A /B /B /A >> >>";
  auto resolve = [&](const std::string& text) {
    const PdfTokens t = tokenize_pdf(text);
    return resolve_pdf_image_color_space(t, 0, t.size() - 1, table, resources);
  };
  EXPECT_TRUE(resolve("/DeviceGray")->gray);
  EXPECT_FALSE(resolve("/DeviceRGB")->separation);
  EXPECT_TRUE(resolve("/W")->white);
  EXPECT_FALSE(resolve("/G")->white);
  EXPECT_TRUE(resolve("/G")->separation);
  // The refused cases are names or references that loop, a missing name, DeviceN, the reserved
  // name All, and faulty palettes. "/W 4" asks for entries 0 to 4, five bytes where the table
  // holds four; the others have a base that is no Separation, an inline table, or a count that is
  // not a number.
  for (const char* absent : {"/Loop", "/A", "/Missing", "11 0 R", "[/DeviceN [/White] /DeviceGray 1 0 R]",
                             "[/Separation /All /DeviceGray 1 0 R]", "[/Indexed /DeviceRGB 3 9 0 R]",
                             "[/Indexed /W 4 9 0 R]", "[/Indexed /W 3 <0A141E28>]", "[/Indexed /W nan 9 0 R]"})
    EXPECT_FALSE(resolve(absent)) << absent;
  // The highest index is 3, so four entries of one component each are needed, which is exactly
  // what object 9 holds.
  const auto indexed = resolve("[/Indexed /W 3 9 0 R]");
  ASSERT_TRUE(indexed);
  EXPECT_TRUE(indexed->indexed && indexed->white);
  EXPECT_EQ(indexed->lookup, "\x0A\x14\x1E\x28");

  EXPECT_EQ(count_separation_color_spaces(resources, table), std::make_pair(1, true));
  EXPECT_TRUE(lookup_named_color_space(resources, "W", table));
  // Resource names are compared with case, unlike the colorant names above.
  EXPECT_FALSE(lookup_named_color_space(resources, "w", table));
}

TEST(PdfSpotColors, ImagePlanesAndSoftMasks) {
  PdfObjectTable table;
  table[9] = PdfIndirectObject{9, 0, "<0A141E28>"};
  table[20] = PdfIndirectObject{20, 0, stream_object("/Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                                                     std::string("\x00\x80\xFF", 3))};
  table[21] = PdfIndirectObject{21, 0, stream_object("/Width 3 /Height 1 /BitsPerComponent 8", "\x01\x02\x03")};
  table[22] = PdfIndirectObject{22, 0, stream_object("/Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
                                                     "\x01\x02\x03")};
  // The explicit size is needed because the first byte is zero and would otherwise end the string
  // at once.
  const std::string samples("\x00\x01\x02\x03\x04\xFF", 6);
  auto image = [&](const std::string& cs, const std::string& extra = "") {
    return stream_object("/Subtype /Image /Width 3 /Height 2 /BitsPerComponent 8 /ColorSpace " + cs + " " + extra,
                         samples);
  };
  const std::string white = test::pdf_white_separation();
  const std::string gold = test::pdf_white_separation("/Gold");

  const auto indexed = decode_spot_image_plane(image("[/Indexed " + white + " 3 9 0 R]"), table, "<< >>");
  ASSERT_TRUE(indexed);
  // Indexes 0 to 3 go through the palette. The samples 4 and 255 lie beyond it and become 0, so
  // they add no white.
  EXPECT_EQ(indexed->samples, (std::vector<std::uint8_t>{10, 20, 30, 40, 0, 0}));
  EXPECT_EQ(indexed->width, 3u);
  EXPECT_EQ(indexed->height, 2u);

  const auto plain = decode_spot_image_plane(image(white), table, "<< >>");
  ASSERT_TRUE(plain);
  // Without a palette the samples are the tint values themselves and pass through unchanged.
  EXPECT_EQ(plain->samples, std::vector<std::uint8_t>(samples.begin(), samples.end()));

  // A non-white Separation stands for white only when it is the page's only Separation.
  EXPECT_TRUE(decode_spot_image_plane(image(gold), table, "<< /ColorSpace << /G " + gold + " >> >>"));
  EXPECT_FALSE(decode_spot_image_plane(image(gold), table, "<< /ColorSpace << /W " + white + " >> >>"));
  EXPECT_FALSE(decode_spot_image_plane(
      image(gold), table, "<< /ColorSpace << /G " + gold + " /S " + test::pdf_white_separation("/Silver") + " >> >>"));
  EXPECT_FALSE(decode_spot_image_plane(image("/DeviceGray"), table, "<< >>"));
  EXPECT_FALSE(decode_spot_image_plane(
      stream_object("/Subtype /Image /Width 0 /Height 2 /BitsPerComponent 8 /ColorSpace " + white, samples), table,
      "<< >>"));

  const auto soft = decode_image_soft_mask(image("/DeviceRGB", "/SMask 20 0 R"), table, "<< >>");
  ASSERT_TRUE(soft);
  // The mask keeps its own size of 3 by 1 and is not stretched to the 3 by 2 image that refers to
  // it.
  EXPECT_EQ(soft->samples, (std::vector<std::uint8_t>{0, 128, 255}));
  EXPECT_TRUE(decode_image_soft_mask(image("/DeviceRGB", "/SMask 21 0 R"), table, "<< >>"));   // no colour space
  EXPECT_FALSE(decode_image_soft_mask(image("/DeviceRGB", "/SMask 22 0 R"), table, "<< >>"));  // RGB
  EXPECT_FALSE(decode_image_soft_mask(image("/DeviceRGB", "/SMask 23 0 R"), table, "<< >>"));
  EXPECT_FALSE(decode_image_soft_mask(image("/DeviceRGB"), table, "<< >>"));
}

TEST(PdfSpotColors, StreamDataCannotHideTheImageDictionary) {
  // Uncompressed samples that tokenize into more words than the token cap:
  // the image's own keys are still read from its dictionary.
  std::string samples;
  // The product is 1,560,000 bytes, and as pairs of a digit and a space they make 780,000 tokens.
  const std::uint32_t w = 1300, h = 1200;
  while (samples.size() < static_cast<std::size_t>(w) * h) samples += "1 ";
  samples.resize(static_cast<std::size_t>(w) * h);
  const std::string body = stream_object("/Subtype /Image /Width 1300 /Height 1200 /BitsPerComponent 8 /ColorSpace " +
                                             test::pdf_white_separation(),
                                         samples);
  // This secures the premise of the test: over its cap the tokenizer returns nothing, so the
  // decode below can succeed only without tokenizing the whole body.
  ASSERT_TRUE(tokenize_pdf(body).empty());
  const auto plane = decode_spot_image_plane(body, {}, "<< >>");
  ASSERT_TRUE(plane);
  EXPECT_EQ(plane->samples[0], '1');
  EXPECT_EQ(plane->samples[1], ' ');
}

}  // namespace
}  // namespace qor
