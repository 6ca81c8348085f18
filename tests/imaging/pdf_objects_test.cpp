/*
 * Tests the PDF reading code layer by layer: text becomes tokens, tokens yield the values of
 * dictionary keys, and a scan of the whole file yields a table of indirect objects. Page boxes,
 * inherited values, content streams, image samples and lookup data are then read from object
 * bodies, often with that table to follow references. Inputs are largely short literals, so an
 * expected value can be traced by hand. Malformed, oversized or missing input is mostly expected
 * to give no value or an empty container.
 */
#include "imaging/pdf/internal/pdf_streams.h"

#include "support/pdf_fixtures.h"
#include "support/setup_parts.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

namespace qor {
namespace {

// Reduces tokens to pairs that can be compared and printed. The tables below use the numbers of
// the kinds: 0 is a number, 1 a name, 2 a keyword, 3 and 4 the array brackets, 5 and 6 the
// dictionary brackets.
std::vector<std::pair<int, std::string>> kinds_and_texts(const PdfTokens& tokens) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& t : tokens) out.emplace_back(static_cast<int>(t.kind), t.text);
  return out;
}

using KT = std::vector<std::pair<int, std::string>>;

TEST(PdfTokens, KindsAndTexts) {
  struct Case {
    const char* input;
    KT expected;
  };
  // A literal string leaves no token, and an unterminated one swallows the rest of the input. A
  // hexadecimal string leaves its digits as a keyword, and so does text that is not wholly a
  // number, such as 1.2.3. Names keep their slash and their escapes undecoded.
  const Case cases[] = {
      {"/Type/Page", {{1, "/Type"}, {1, "/Page"}}},
      {"(a (b) c)", {}},
      {"(a \\) b) x", {{2, "x"}}},
      {"(open string /Name", {}},
      {"<48656C6C6F>", {{2, "48656C6C6F"}}},
      {"<< /A [1 2] >>", {{5, "<<"}, {1, "/A"}, {3, "["}, {0, "1"}, {0, "2"}, {4, "]"}, {6, ">>"}}},
      {"1.2.3 1e3 true R", {{2, "1.2.3"}, {0, "1e3"}, {2, "true"}, {2, "R"}}},
      {"% comment /X\r/Y{z}", {{1, "/Y"}, {2, "z"}}},
      {"/A#20B%c\n/C", {{1, "/A#20B"}, {1, "/C"}}},
      {"q\0Q", {{2, "q"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(kinds_and_texts(tokenize_pdf(c.input)), c.expected) << c.input;
  // Passed as a C string, the same text ends at the NUL and gives only q. With an explicit length
  // the NUL is read as white space and separates two tokens.
  const auto nul = tokenize_pdf(std::string_view("q\0Q", 3));
  EXPECT_EQ(kinds_and_texts(nul), (KT{{2, "q"}, {2, "Q"}}));
}

TEST(PdfTokens, NumbersFollowTheCLocale) {
  // The words nan and inf count as numbers too, so code that uses a token's number must check that
  // it is finite; the dictionary and box tests show such values being refused.
  const auto t = tokenize_pdf("-.5 +3 0x10 nan 1e300 inf");
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0].number, -0.5);
  EXPECT_EQ(t[1].number, 3.0);
  EXPECT_EQ(t[2].kind, PdfTokenKind::number);  // strtod reads hexadecimal
  EXPECT_EQ(t[2].number, 16.0);
  EXPECT_TRUE(std::isnan(t[3].number));
  EXPECT_EQ(t[4].number, 1e300);
  EXPECT_TRUE(std::isinf(t[5].number));
  EXPECT_EQ(tokenize_pdf("/A")[0].number, 0.0);

  // Under a comma-decimal LC_NUMERIC the reading stays the same.
  const auto dir = test::make_temp_dir("locale");
  const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  const char* old_path = std::getenv("LOCPATH");
  // Copied because the setenv call below may invalidate the pointer that getenv returned.
  const std::string saved = old_path ? old_path : "";
  ::setenv("LOCPATH", dir.c_str(), 1);
  const bool built = std::system(cmd.c_str()) == 0 && std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // LOCPATH is needed only while setlocale loads the locale, so it is restored before the checks
  // that can end the test early.
  if (old_path)
    ::setenv("LOCPATH", saved.c_str(), 1);
  else
    ::unsetenv("LOCPATH");
  ZELVO_REQUIRE_SETUP_PART(built, std::string("a de_DE locale built with localedef (the package locales)"));
  ASSERT_EQ(std::strtod("0,5", nullptr), 0.5);  // the locale is in effect
  const auto d = tokenize_pdf("-.5 1,5");
  // The C locale comes back before the remaining checks, so a failure there cannot leave decimal
  // commas in force for later tests.
  std::setlocale(LC_NUMERIC, "C");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].number, -0.5);
  // A reader that followed the locale would take "1,5" for the number 1.5.
  EXPECT_EQ(d[1].kind, PdfTokenKind::keyword);
}

TEST(PdfTokens, TokenCapEmptiesTheList) {
  std::string text;
  // Each "q " adds one token, so this text sits exactly at the cap. One token more gives an empty
  // list, not a shortened one.
  for (std::size_t i = 0; i < kPdfMaxTokens; ++i) text += "q ";
  EXPECT_EQ(tokenize_pdf(text).size(), kPdfMaxTokens);
  EXPECT_TRUE(tokenize_pdf(text + "Q").empty());
}

TEST(PdfTokens, ValueSpans) {
  const auto t = tokenize_pdf("/A << /B [1 [2] 3] >> /C 4 0 R /D [1 2");
  // 0 /A 1 << 2 /B 3 [ 4 1 5 [ 6 2 7 ] 8 3 9 ] 10 >> 11 /C 12 4 13 0 14 R 15 /D 16 [ 17 1 18 2
  EXPECT_EQ(pdf_value_end(t, 1), 10u);
  // The inner array from 5 to 7 is skipped as a whole, so the outer one ends at 9.
  EXPECT_EQ(pdf_value_end(t, 3), 9u);
  // A reference is a value of three tokens: 4 at 12, 0 at 13 and R at 14.
  EXPECT_EQ(pdf_value_end(t, 12), 14u);
  // A token that opens no container is its own end, even where a reference starts.
  EXPECT_EQ(pdf_container_end(t, 12), 12u);
  EXPECT_EQ(pdf_value_end(t, 16), 18u);  // unterminated: the last token
  // An index past the last token comes back unchanged, so callers must compare it with the size.
  EXPECT_EQ(pdf_value_end(t, 99), 99u);
  const auto c = find_pdf_key(t, "/C");
  ASSERT_TRUE(c);
  // The span of a found key covers only the first token of a reference, 12 to 12, unlike
  // pdf_value_end, which gives 14.
  EXPECT_EQ(*c, std::make_pair(std::size_t{12}, std::size_t{12}));
  // Here no token follows /C, so there is no value to report.
  EXPECT_FALSE(find_pdf_key(tokenize_pdf("/X /C"), "/C"));
}

TEST(PdfDictionary, Lookups) {
  // The repeated keys matter: each lookup moves on until the value has the type it wants. So /W
  // gives 3 as an integer but 7 as a reference, and /N gives 3 as an integer but also matches the
  // name /Image.
  const std::string d = "<< /W 7 0 R /W 2.6 /N /Image /Sub << /N 3 >> /Ref 12 0 R /Big 1e300 /Nan nan >>";
  EXPECT_EQ(pdf_dict_int(d, "/W"), 3);  // the reference is passed over, 2.6 rounds
  EXPECT_EQ(pdf_dict_int(d, "/N"), 3);  // nesting is not respected
  // 1e300 does not fit an integer and nan cannot be rounded, so both are refused instead of
  // converted.
  EXPECT_FALSE(pdf_dict_int(d, "/Big"));
  EXPECT_FALSE(pdf_dict_int(d, "/Nan"));
  EXPECT_FALSE(pdf_dict_int(d, "/w"));  // keys are case-sensitive
  EXPECT_EQ(pdf_dict_ref(d, "/Ref"), 12);
  EXPECT_EQ(pdf_dict_ref(d, "/W"), 7);
  EXPECT_TRUE(pdf_dict_has_name_pair(d, "/N", "/Image"));
  EXPECT_FALSE(pdf_dict_has_name_pair(d, "/N", "/Form"));

  PdfObjectTable table;
  table[12] = PdfIndirectObject{12, 0, " << /X 1 >> "};
  const std::string v = "/A (lost) /R 12 0 R /M 13 0 R /K [ 1 (s) /N << /Z 2 >> ] /S /Name /S [3]";
  EXPECT_EQ(pdf_dict_value_text(v, table, "/R"), " << /X 1 >> ");
  // Object 13 is not in the table, so the reference leads to no text.
  EXPECT_FALSE(pdf_dict_value_text(v, table, "/M"));
  // Container text is put together again from tokens with single spaces between them, so the
  // string (s) is gone. The body of a referenced object, as for /R, comes back unchanged.
  EXPECT_EQ(pdf_dict_value_text(v, table, "/K"), "[ 1 /N << /Z 2 >> ]");
  // The first /S holds a plain name, which is passed over in favour of the later array.
  EXPECT_EQ(pdf_dict_value_text(v, table, "/S"), "[ 3 ]");
  EXPECT_FALSE(pdf_dict_value_text(v, table, "/A"));
}

TEST(PdfObjects, Scan) {
  // Three objects remain: 3, 7 and 9. Number 7 appears twice and the later one wins, "0009" is
  // read as 9, the header in the comment does not count, and 12 is dropped because its endobj is
  // missing.
  const std::string file =
      "%PDF-1.7\n7 0 obj\n<< /Old >>\nendobj\n3 0 obj<< /A 1 >>endobj 123garbage 4 x obj "
      "% 5 0 obj in a comment\n7 1 obj (new) endobj\n0009 0 obj\n<< >>\nendobj\n12 0 obj\nabcd";
  const auto table = parse_pdf_indirect_objects(file);
  EXPECT_EQ(table.size(), 3u);
  ASSERT_TRUE(table.count(7));
  EXPECT_EQ(table.at(7).body, " (new) ");
  EXPECT_EQ(table.at(7).generation, 1);
  EXPECT_EQ(table.at(3).body, "<< /A 1 >>");
  EXPECT_TRUE(table.count(9));
  EXPECT_FALSE(table.count(12));
  EXPECT_FALSE(table.count(5));
  EXPECT_EQ(pdf_object_body(table, 3), "<< /A 1 >>");
  EXPECT_FALSE(pdf_object_body(table, 4));

  // A missing "endobj" swallows the next object; a missing last one ends the scan.
  const auto swallowed = parse_pdf_indirect_objects("1 0 obj << >>\n2 0 obj << /B >> endobj 3 0 obj << >>");
  // Object 1 runs up to the first endobj and so takes in the header of object 2; object 3 has no
  // endobj at all.
  EXPECT_EQ(swallowed.size(), 1u);
  EXPECT_NE(swallowed.at(1).body.find("/B"), std::string::npos);
}

TEST(PdfObjects, HostileScansEnd) {
  // Long runs of digits, white space and comment markers, each of which would
  // restart the scan at every byte.
  const std::string digits(2 << 20, '7');
  const std::string spaces = "1" + std::string(2 << 20, ' ') + "x";
  const std::string percents(2 << 20, '%');
  for (const std::string* s : {&digits, &spaces, &percents}) EXPECT_TRUE(parse_pdf_indirect_objects(*s).empty());
}

TEST(PdfObjects, ObjectCap) {
  std::string file;
  // The file holds five objects more than the cap. The scan keeps those it met first, unlike the
  // tokenizer, which returns nothing once its cap is passed.
  for (std::size_t i = 1; i <= kPdfMaxObjects + 5; ++i) file += std::to_string(i) + " 0 obj\nnull\nendobj\n";
  const auto table = parse_pdf_indirect_objects(file);
  EXPECT_EQ(table.size(), kPdfMaxObjects);
  EXPECT_FALSE(table.count(static_cast<std::int32_t>(kPdfMaxObjects + 1)));
}

TEST(PdfObjects, IncrementalUpdateAndObjectStreams) {
  test::PdfBuilder pdf;
  const int seven = pdf.reserve();
  pdf.object(seven, "<< /Version 1 >>");
  pdf.end_section(seven);
  pdf.object(seven, "<< /Version 2 >>");
  pdf.end_section(seven);
  // Both versions are still in the bytes, since an update appends to the file; the later one must
  // win.
  EXPECT_EQ(parse_pdf_indirect_objects(pdf.bytes()).at(seven).body, "\n<< /Version 2 >>\n");

  test::PdfBuilder packed;
  const int a = packed.reserve();
  const int b = packed.reserve();
  // These two objects exist only inside an object stream, which this scan does not unpack, so
  // their numbers must be absent from the table.
  packed.packed_objects({{a, "<< /Type /Catalog /Pages 2 0 R >>"}, {b, "<< /Type /Page >>"}});
  packed.end_section(a);
  const auto table = parse_pdf_indirect_objects(packed.bytes());
  EXPECT_FALSE(table.count(a));
  EXPECT_FALSE(table.count(b));
  EXPECT_EQ(table.size(), 2u);  // the object stream and the cross-reference stream
}

TEST(PdfBoxes, MediaBoxAndInheritance) {
  const auto box = parse_pdf_media_box("<< /MediaBox [0 0 612 792] >>");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->x0, 0);
  EXPECT_EQ(box->y1, 792);
  // The second box is the result, and the stray name between its numbers is passed over, leaving
  // 10, 20, 30, 40.
  const auto later = parse_pdf_media_box("/MediaBox [612 792 0 0] /MediaBox [ 10 /x 20 30 40 ]");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->x0, 10);
  EXPECT_EQ(later->y1, 40);
  // Three numbers, a number that is not finite and an unresolved reference all give no box.
  EXPECT_FALSE(parse_pdf_media_box("/MediaBox [0 0 612]"));
  EXPECT_FALSE(parse_pdf_media_box("/MediaBox [0 0 inf 5]"));
  EXPECT_FALSE(parse_pdf_media_box("/MediaBox 3 0 R"));

  // A chain of 20 ancestors; the box on the ancestor `level` levels up.
  for (const auto& [level, found] : std::vector<std::pair<int, bool>>{{0, true}, {4, true}, {15, true}, {16, false}}) {
    PdfObjectTable table;
    // Object n names n + 1 as its parent, and body(0) is the page itself. A value 15 levels up is
    // found and one 16 levels up is not, so the walk looks at 16 dictionaries at most, the page
    // included.
    auto body = [&](int n) {
      std::string b = "<< /Type /Pages /Parent " + std::to_string(n + 1) + " 0 R";
      if (n == level) b += " /MediaBox [0 0 10 20] /Resources << /Font 3 >> /Rotate 90";
      return b + " >>";
    };
    for (int n = 1; n <= 20; ++n) table[n] = PdfIndirectObject{n, 0, body(n)};
    const std::string page = body(0);
    EXPECT_EQ(resolve_page_media_box(page, table).has_value(), found) << level;
    EXPECT_EQ(resolve_inherited_page_value(page, table, "/Resources").has_value(), found) << level;
    EXPECT_EQ(resolve_inherited_page_int(page, table, "/Rotate").has_value(), found) << level;
  }
  PdfObjectTable cyclic;
  // An object that is its own parent would keep an unbounded walk going for ever.
  cyclic[1] = PdfIndirectObject{1, 0, "<< /Parent 1 0 R >>"};
  EXPECT_FALSE(resolve_page_media_box(cyclic[1].body, cyclic));
}

TEST(PdfNames, DecodeNormalizeAndStrings) {
  EXPECT_EQ(decode_pdf_name("/Spot#20White"), "Spot White");
  // An escape needs two hexadecimal digits. One that is cut short or invalid stays in the name as
  // written, and decoding goes on behind it, so #41 in the next case still becomes A.
  EXPECT_EQ(decode_pdf_name("/A#2"), "A#2");
  EXPECT_EQ(decode_pdf_name("/A#zz#41"), "A#zzA");
  EXPECT_EQ(decode_pdf_name("NoSlash"), "NoSlash");
  // Escapes are decoded, the slash, spaces and underscores dropped and letters lowered, so three
  // spellings of one colour name compare equal.
  for (const char* n : {"/Spot#20White", "/Spot_White", "/SPOTWHITE"}) EXPECT_EQ(normalize_pdf_name(n), "spotwhite");

  // Comments and white space before the string are skipped. The odd last digit is filled up with a
  // zero, so 4 becomes 0x40, which is "@".
  EXPECT_EQ(parse_pdf_string_object(" % c\n<41 42 4>"), "AB@");
  EXPECT_EQ(parse_pdf_string_object("(a(b)\\n\\)\\101)"), "a(b)\n)101");
  EXPECT_FALSE(parse_pdf_string_object("<< /A 1 >>"));
  EXPECT_FALSE(parse_pdf_string_object("12"));
}

// Makes an object body with a stream in it. The line break before endstream is not part of the
// data and must be dropped when no usable /Length marks the end.
std::string stream_body(const std::string& entries, const std::string& data) {
  return "<< " + entries + " >>\nstream\r\n" + data + "\nendstream\n";
}

TEST(PdfStreams, DataSpanAndFilters) {
  // A usable /Length wins over the position of endstream, even if it cuts the data. If it is a
  // reference, not finite or longer than the data, the span runs to endstream instead, and a
  // negative one is passed over for the next /Length.
  EXPECT_EQ(decode_pdf_stream(stream_body("/Length 3", "abcdef"), 100, 100), "abc");
  EXPECT_EQ(decode_pdf_stream(stream_body("/Length 12 0 R", "abcdef"), 100, 100), "abcdef");
  EXPECT_EQ(decode_pdf_stream(stream_body("/Length -1 /Length 2", "abcdef"), 100, 100), "ab");
  EXPECT_EQ(decode_pdf_stream(stream_body("/Length 1e300", "abcdef"), 100, 100), "abcdef");
  EXPECT_EQ(decode_pdf_stream(stream_body("/Length nan", "abcdef"), 100, 100), "abcdef");
  EXPECT_EQ(decode_pdf_stream(stream_body("/Length 999", "abcdef"), 100, 100), "abcdef");
  // Data under a filter that is not undone here comes back as stored, for another decoder to read.
  EXPECT_EQ(decode_pdf_stream(stream_body("/Filter /DCTDecode", "\xFF\xD8"), 100, 100), "\xFF\xD8");
  EXPECT_FALSE(decode_pdf_stream(stream_body("", "abcdef"), 5, 100));  // longer than the limit
  EXPECT_FALSE(decode_pdf_stream(stream_body("", "abc"), 0, 100));
  EXPECT_FALSE(decode_pdf_stream("<< /Length 3 >> no data", 100, 100));
  EXPECT_FALSE(decode_pdf_stream("<< >>\nstream\nabc", 100, 100));  // no end

  const std::string z = test::pdf_flate("hello hello hello");
  const std::string zbody = stream_body("/Filter/FLATEDECODE /Length " + std::to_string(z.size()), z);
  EXPECT_EQ(decode_pdf_stream(zbody, 100, 100), "hello hello hello");
  // The first limit applies to the stored bytes and the second to the inflated ones. The text has
  // 17 characters, so 16 is one too few, and the result is a failure, not a shortened text.
  EXPECT_FALSE(decode_pdf_stream(zbody, 100, 16));  // inflates past the limit
  EXPECT_EQ(inflate_pdf_stream(z, 17), "hello hello hello");
  EXPECT_FALSE(inflate_pdf_stream(z, 16));
  // Truncated data gives nothing at all, even if part of it could have been inflated.
  EXPECT_FALSE(inflate_pdf_stream(z.substr(0, z.size() - 3), 100));  // truncated
  EXPECT_FALSE(inflate_pdf_stream("not zlib", 100));

  const std::string big(100000, 'x');
  EXPECT_EQ(inflate_pdf_stream(test::pdf_flate(big), big.size()), big);  // many 16 KiB steps
}

TEST(PdfStreams, ImageSamples) {
  const std::string gray16 = std::string("\x00\x00\x80\x00\xFF\xFF", 6);
  auto s16 = decode_pdf_image_samples(stream_body("/BitsPerComponent 16", gray16), 3, 1);
  ASSERT_TRUE(s16);
  // Samples of 16 bits are stored high byte first and cut down to that byte: 0x8000 becomes 0x80,
  // which is 128.
  EXPECT_EQ(*s16, (std::vector<std::uint8_t>{0, 128, 255}));

  auto pred8 = decode_pdf_image_samples(stream_body("/BitsPerComponent 8 /Predictor 2", "\x01\x01\x01\x05\x01\x01"), 3, 2);
  ASSERT_TRUE(pred8);
  // Each sample adds its left neighbour, and the sum starts afresh with every row: 1, 1, 1 becomes
  // 1, 2, 3 and 5, 1, 1 becomes 5, 6, 7.
  EXPECT_EQ(*pred8, (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7}));
  // 16-bit differences: 0x0100 + 0xFF00 wraps to 0x0000.
  auto pred16 = decode_pdf_image_samples(
      stream_body("/BitsPerComponent 16 /Predictor 2", std::string("\x01\x00\xFF\x00\x80\x00", 6)), 3, 1);
  ASSERT_TRUE(pred16);
  // The restored values are 0x0100, 0x0000 and 0x8000, whose high bytes are 1, 0 and 128.
  EXPECT_EQ(*pred16, (std::vector<std::uint8_t>{1, 0, 128}));

  const std::string flat = test::pdf_flate("abcd");
  EXPECT_TRUE(decode_pdf_image_samples(stream_body("/BitsPerComponent 8 /Filter /FlateDecode", flat), 2, 2));
  // The bit depth must be stated, and 4 is refused. The data must match width times height
  // exactly, and neither an empty nor an oversized image is accepted.
  for (const auto& [entries, data, w, h] : std::vector<std::tuple<std::string, std::string, int, int>>{
           {"/BitsPerComponent 4", "ab", 2, 1},
           {"", "ab", 2, 1},
           {"/BitsPerComponent 8", "abc", 2, 1},   // length differs
           {"/BitsPerComponent 8", "ab", 0, 1},
           {"/BitsPerComponent 8", "ab", 64001, 1000},
       })
    EXPECT_FALSE(decode_pdf_image_samples(stream_body(entries, data), w, h)) << entries << " " << w;
}

TEST(PdfStreams, LookupData) {
  PdfObjectTable table;
  table[1] = PdfIndirectObject{1, 0, "<0A0B0C0D>"};
  table[2] = PdfIndirectObject{2, 0, stream_body("/Length 4", "wxyz")};
  table[3] = PdfIndirectObject{3, 0, "(abc)"};
  EXPECT_EQ(read_pdf_lookup_data(table, 1, 4), "\x0A\x0B\x0C\x0D");
  // The last argument is the largest size accepted, not the exact one: four bytes fail against 3,
  // while the three bytes of "abc" pass against 9.
  EXPECT_FALSE(read_pdf_lookup_data(table, 1, 3));
  EXPECT_EQ(read_pdf_lookup_data(table, 2, 4), "wxyz");
  EXPECT_EQ(read_pdf_lookup_data(table, 3, 9), "abc");
  EXPECT_FALSE(read_pdf_lookup_data(table, 4, 9));
}

TEST(PdfStreams, ContentStreamsAndImages) {
  PdfObjectTable table;
  table[5] = PdfIndirectObject{5, 0, stream_body("/Length 5", "0 0 m")};
  table[6] = PdfIndirectObject{6, 0, stream_body("/Length 3", "1 l")};
  table[7] = PdfIndirectObject{7, 0, "<< /Length 3 >> damaged"};
  table[8] = PdfIndirectObject{8, 0, stream_body("/Subtype /Image /Width 1", "x")};
  table[9] = PdfIndirectObject{9, 0, stream_body("/Subtype /Form", "x")};
  using L = std::vector<std::string>;
  EXPECT_EQ(collect_pdf_content_streams("<< /Contents 5 0 R >>", table), L{"0 0 m"});
  // The name after the first /Contents is passed over, and in the array the missing object 99 is
  // skipped without losing its neighbours.
  EXPECT_EQ(collect_pdf_content_streams("<< /Contents /X /Contents [5 0 R 99 0 R 6 0 R] >>", table),
            (L{"0 0 m", "1 l"}));
  // Object 7 exists but has no readable stream, and that discards the whole list, so a caller
  // never gets a page with a part silently left out.
  EXPECT_TRUE(collect_pdf_content_streams("<< /Contents [5 0 R 7 0 R 6 0 R] >>", table).empty());
  EXPECT_TRUE(collect_pdf_content_streams("<< /Contents 99 0 R >>", table).empty());
  EXPECT_TRUE(collect_pdf_content_streams("<< >>", table).empty());

  const auto images =
      collect_pdf_image_xobjects("<< /XObject << /Im#201 8 0 R /Fm 9 0 R /Gone 99 0 R /D 3 >> >>", table);
  // Only a reference to an existing object of subtype /Image is listed, under its decoded name:
  // the form, the missing object and the plain number drop out.
  EXPECT_EQ(images, (std::map<std::string, std::int32_t>{{"Im 1", 8}}));
  EXPECT_TRUE(collect_pdf_image_xobjects("<< /XObject 12 0 R >>", table).empty());
}

TEST(PdfFiles, ReadAndHead) {
  const auto dir = test::make_temp_dir("pdfhead");
  auto write = [&](const char* name, const std::string& bytes) {
    const auto p = (dir / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  };
  const auto bom = write("bom.pdf", "\xEF\xBB\xBF%PDF-1.7\n");
  // A byte order mark before the header is tolerated.
  EXPECT_TRUE(read_pdf_file_head(bom));
  EXPECT_FALSE(read_pdf_file_head(write("empty.pdf", "")));
  // The header is there, but behind 2000 other bytes, which is too far in to count.
  EXPECT_FALSE(read_pdf_file_head(write("text.pdf", std::string(2000, 'a') + "%PDF-")));
  // A file that cannot be opened is not turned down here; the failure shows when its bytes are
  // read, as checked below.
  EXPECT_TRUE(read_pdf_file_head((dir / "missing.pdf").string()));

  EXPECT_EQ(read_pdf_file_bytes(bom, 100), "\xEF\xBB\xBF%PDF-1.7\n");
  // Three bytes of mark, eight of header and the newline make 12.
  EXPECT_EQ(read_pdf_file_bytes(bom, 12), "\xEF\xBB\xBF%PDF-1.7\n");  // exactly the cap
  EXPECT_FALSE(read_pdf_file_bytes(bom, 11));
  // An empty file is read successfully as no bytes, which differs from the failure for a missing
  // one.
  EXPECT_EQ(read_pdf_file_bytes(write("e.pdf", ""), 10), "");
  EXPECT_FALSE(read_pdf_file_bytes((dir / "missing.pdf").string(), 10));
  EXPECT_EQ(read_pdf_file_bytes(write("K\xC3\xB6ln.pdf", "%PDF-"), 10), "%PDF-");  // UTF-8 name
}

}  // namespace
}  // namespace qor
