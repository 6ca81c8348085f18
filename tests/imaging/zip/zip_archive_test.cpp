/*
 * Builds ZIP archives in memory, changes single fields, and checks what loading, naming,
 * extraction, inflating and probing make of them. load_bytes writes the bytes to a file and loads
 * it. Loading checks the end record, the central directory and the local headers, but decodes no
 * entry data; extract_entry reads the file again and checks sizes and CRC. An entry name goes from
 * raw bytes through decoding to a cleaned relative path, or is left out. The tests pin exact error
 * texts, which matter beyond them, since zip_error_means_not_ready sorts errors by their text.
 */
#include "imaging/zip/zip_archive.h"

#include "support/temp_dir.h"
#include "support/text_file.h"
#include "support/zip_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace qor {
namespace {

using test::read_text;

namespace fs = std::filesystem;
using test::build_zip;
using test::zip_bytes;
using test::zip_entry;
using test::ZipBytes;
using test::ZipFixture;
using test::ZipFixtureEntry;

struct LoadOutcome {
  bool ok = false;
  std::string error;
  ZipArchive archive;
};

// The archive file has to stay in place after this returns, because extract_entry reads it again.
// The portable name rules apply unless the test asks for others.
LoadOutcome load_bytes(const ZipBytes& bytes, ZipNameRules rules = ZipNameRules::portable) {
  LoadOutcome out;
  const auto path = test::write_bytes_file((test::make_temp_dir("zip") / "a.zip").string(), bytes);
  out.ok = ZipArchive::load(path, out.archive, out.error, rules);
  return out;
}

ZipFixture one_entry(ZipFixtureEntry e) {
  ZipFixture f;
  f.entries.push_back(std::move(e));
  return f;
}

std::vector<std::string> names_of(const ZipArchive& a) {
  std::vector<std::string> names;
  for (const auto& e : a.entries) names.push_back(e.name);
  return names;
}

TEST(ZipEndRecord, SearchAndLimits) {
  ZipFixture good = one_entry(zip_entry("a.png", "hello"));
  struct Case {
    const char* what;
    std::function<ZipBytes()> bytes;
    std::string error;  // empty: loads
    std::size_t entries = 0;
  };
  // Each lambda edits its own copy of good, so the cases do not affect each other. An end record
  // is at least 22 bytes long, hence the refusal of 21. The values 0xFFFF and 0xFFFFFFFF are the
  // format's signs that the real number is in a ZIP64 record. A directory offset of 0 lands on the
  // first local header, whose signature differs from that of a central header.
  const Case cases[] = {
      {"21 bytes", [] { return ZipBytes(21, 0); }, "ZIP too small"},
      {"empty end record", [] { return test::empty_end_record(); }, "", 0},
      {"good archive", [&] { return build_zip(good); }, "", 1},
      {"comment length short of the end",
       [&] {
         // A record counts only if its comment length ends exactly at the end of the file. Four
         // comment bytes with a length of 3 leave one byte over, and the length of 5 in the next
         // case asks for one too many.
         ZipFixture f = good;
         f.comment = zip_bytes("note");
         f.comment_length = 3;
         return build_zip(f);
       },
       "EOCD not found"},
      {"comment length past the end",
       [&] {
         ZipFixture f = good;
         f.comment = zip_bytes("note");
         f.comment_length = 5;
         return build_zip(f);
       },
       "EOCD not found"},
      {"record inside the comment wins",
       [&] {
         // Both records are well formed: the outer one has a 22-byte comment, and that comment is
         // a complete end record. The one nearer to the end of the file wins, so the load gives no
         // entries although a.png is stored.
         ZipFixture f = good;
         f.comment = test::empty_end_record();
         return build_zip(f);
       },
       "", 0},
      {"disk 1", [&] { ZipFixture f = good; f.disk_number = 1; return build_zip(f); },
       "multi-disk ZIP is not supported"},
      {"directory disk 1", [&] { ZipFixture f = good; f.directory_disk = 1; return build_zip(f); },
       "multi-disk ZIP is not supported"},
      {"0xFFFF entries", [&] { ZipFixture f = good; f.total_entries = 0xFFFF; return build_zip(f); },
       "ZIP64 is not supported"},
      {"0xFFFF on this disk", [&] { ZipFixture f = good; f.entries_on_disk = 0xFFFF; return build_zip(f); },
       "ZIP64 is not supported"},
      {"offset 0xFFFFFFFF", [&] { ZipFixture f = good; f.directory_offset = 0xFFFFFFFFu; return build_zip(f); },
       "ZIP64 is not supported"},
      {"10001 entries", [&] { ZipFixture f = good; f.total_entries = 10001; return build_zip(f); },
       "ZIP has too many entries"},
      {"directory past the end", [&] { ZipFixture f = good; f.directory_size = 1000; return build_zip(f); },
       "central directory range is out of file bounds"},
      {"count above the headers", [&] { ZipFixture f = good; f.total_entries = 2; return build_zip(f); },
       "central directory entry truncated"},
      {"directory offset at a local header",
       [&] { ZipFixture f = good; f.directory_offset = 0; return build_zip(f); },
       "invalid central directory signature"},
  };
  for (const Case& c : cases) {
    const LoadOutcome out = load_bytes(c.bytes());
    EXPECT_EQ(out.ok, c.error.empty()) << c.what << ": " << out.error;
    if (c.error.empty()) {
      EXPECT_EQ(out.archive.entries.size(), c.entries) << c.what;
    } else {
      EXPECT_EQ(out.error, c.error) << c.what;
    }
  }
}

TEST(ZipEndRecord, TenThousandEntriesLoad) {
  ZipFixture f;
  for (int i = 0; i < 10000; ++i) f.entries.push_back(zip_entry("f" + std::to_string(i) + ".png", "", 0));
  const LoadOutcome out = load_bytes(build_zip(f));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.archive.entries.size(), 10000u);
}

TEST(ZipEndRecord, VariableFieldsPastTheEnd) {
  ZipBytes bytes = build_zip(one_entry(zip_entry("a.png", "x")));
  // The central name length (offset 28 of the header) now runs into the end record and beyond.
  const std::size_t central = bytes.size() - 22 - (46 + 5);
  // Little-endian 0x00FF makes the name 255 bytes long, but just 5 + 22 = 27 bytes follow the
  // fixed header.
  bytes[central + 28] = 0xFF;
  bytes[central + 29] = 0x00;
  EXPECT_EQ(load_bytes(bytes).error, "central directory variable fields truncated");
}

TEST(ZipNames, UnsafeFoldersAndJunkAreLeftOut) {
  ZipFixture f;
  for (const char* name : {"docs/", "../evil.png", "C:/x.png", "a/<b>.png", "__MACOSX/._a.png", "./a.png",
                           "a//b.png", "sub\\c.png", "x/../y.png", "/abs.png", ".DS_Store", "q?.png"})
    f.entries.push_back(zip_entry(name, "data", 0));
  // Refused entries are skipped before the limits, so their lies do not count.
  ZipFixtureEntry huge = zip_entry("../big.png", "", 0);
  // 0xF0000000 is above the size cap for one entry and method 12 is not supported, so either value
  // would fail the load if the entry were kept.
  huge.uncompressed_size = 0xF0000000u;
  huge.method = 12;
  f.entries.push_back(huge);
  const LoadOutcome out = load_bytes(build_zip(f));
  ASSERT_TRUE(out.ok) << out.error;
  // These names come back cleaned: ./a.png as a.png, a//b.png as a/b.png and sub\c.png with a
  // forward slash. A refused name does not fail the load.
  EXPECT_EQ(names_of(out.archive), (std::vector<std::string>{"a.png", "a/b.png", "sub/c.png"}));
}

// Refused file names are listed with why (folders and junk are not); names
// only Windows refuses are ordinary names under the host rules.
TEST(ZipNames, RefusedNamesAreListedAndHostRulesKeepWindowsOnlyRefusals) {
  ZipFixture f;
  for (const char* name : {"docs/", "../evil.png", "C:/x.png", "a/<b>.png", "__MACOSX/._a.png", "q?.png",
                           "/abs.png", "t\tab.png", "ok.png"})
    f.entries.push_back(zip_entry(name, "data", 0));
  struct Case {
    ZipNameRules rules;
    std::vector<std::string> names;
    std::vector<std::string> skipped;  // "name: reason"
  };
  // docs/ and the __MACOSX entry appear in neither list. Under the host rules the drive letter,
  // the angle brackets and the question mark pass, while leaving the folder, an absolute path and
  // a control character are refused under both.
  const Case cases[] = {
      {ZipNameRules::portable,
       {"ok.png"},
       {"../evil.png: path leaves the archive folder", "C:/x.png: absolute path", "a/<b>.png: character '<' in name",
        "q?.png: character '?' in name", "/abs.png: absolute path", "t\tab.png: control character in name"}},
      {ZipNameRules::host,
       {"C:/x.png", "a/<b>.png", "q?.png", "ok.png"},
       {"../evil.png: path leaves the archive folder", "/abs.png: absolute path",
        "t\tab.png: control character in name"}},
  };
  // ASSERT_TRUE returns from the enclosing function, so the lambda limits it to one case and the
  // remaining cases still run.
  for (const Case& c : cases) [&] {
    const LoadOutcome out = load_bytes(build_zip(f), c.rules);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(names_of(out.archive), c.names);
    std::vector<std::string> skipped;
    for (const auto& s : out.archive.skipped) skipped.push_back(s.name + ": " + s.reason);
    EXPECT_EQ(skipped, c.skipped);
  }();
}

TEST(ZipNames, SafeRelativePathRules) {
  struct Case {
    const char* name;
    const char* relative;  // nullptr: refused
  };
  // Empty parts and single dots are dropped: a/./b/ becomes a/b, while ./ has nothing left and is
  // refused. The name ...png is an ordinary one, since a part has to be exactly two dots to mean
  // the parent folder.
  const Case cases[] = {
      {"a.png", "a.png"},          {"./a.png", "a.png"},       {"a//b.png", "a/b.png"},
      {"a\\b\\c.png", "a/b/c.png"}, {"a/./b/", "a/b"},          {"", nullptr},
      {"/a.png", nullptr},         {"\\a.png", nullptr},       {"C:x.png", nullptr},
      {"z:/x.png", nullptr},       {"1:/x.png", nullptr},  // no drive letter, but ':' is refused   {"a/../b.png", nullptr},
      {"..", nullptr},             {"./", nullptr},            {"a/\"b\".png", nullptr},
      {"a*.png", nullptr},         {"a|b.png", nullptr},       {"a\tb.png", nullptr},
      {"...png", "...png"},        {"Привет.png", "Привет.png"},
  };
  for (const Case& c : cases) {
    std::string relative = "stale";
    const bool ok = make_safe_relative_path(c.name, relative);
    if (c.relative == nullptr) {
      EXPECT_FALSE(ok) << c.name;
    } else {
      EXPECT_TRUE(ok) << c.name;
      EXPECT_EQ(relative, c.relative) << c.name;
    }
  }
}

TEST(ZipNames, JunkAndExtensionRules) {
  // Junk is recognised in any part of the path, in either letter case and with both separators.
  // The ._ mark counts only at the start of a part, so a\._b is junk and a._b is not.
  for (const char* junk : {"__MACOSX/a.png", "x/__macosx/y", ".DS_Store", "a/.ds_store", "._a.png", "a\\._b", "._"})
    EXPECT_TRUE(is_zip_junk_path(junk)) << junk;
  for (const char* fine : {"a.png", "_.png", ".", "a/.b.png", "MACOSX/a.png", "a._b"})
    EXPECT_FALSE(is_zip_junk_path(fine)) << fine;
  // The extension is taken from the last part of the path, so dir.png/a.zip qualifies and a.zip/b
  // does not.
  for (const char* zip : {"a.zip", "A.ZIP", "x.y.Zip", "dir.png/a.zip"}) EXPECT_TRUE(is_zip_path(zip)) << zip;
  for (const char* other : {"a.rar", "zip", "a.zip.", "a.zipx", "", "a.zip/b"})
    EXPECT_FALSE(is_zip_path(other)) << other;
}

TEST(ZipNames, LegacyCodePageScores) {
  struct Case {
    const char* what;
    ZipBytes bytes;
    std::int32_t cp866_score, cp1251_score;
    const char* decoded;
  };
  // Each name is read in both code pages and the higher score wins: in the first row CP866 scores
  // 103 and CP1251 84, in the last one -40 and 48. The scores are pinned exactly, so a change to
  // the weights shows up here even if the winner stays the same.
  const Case cases[] = {
      {"CP866 Привет мир",
       {0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2, 0x20, 0xAC, 0xA8, 0xE0, 0x2E, 0x70, 0x6E, 0x67}, 103, 84,
       "Привет мир.png"},
      {"CP1251 Привет мир",
       {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2, 0x20, 0xEC, 0xE8, 0xF0, 0x2E, 0x70, 0x6E, 0x67}, 69, 103,
       "Привет мир.png"},
      {"CP1251 ЛОГО", {0xCB, 0xCE, 0xC3, 0xCE, 0x2E, 0x70, 0x6E, 0x67}, -40, 48, "ЛОГО.png"},
  };
  for (const Case& c : cases) {
    const auto dos = decode_legacy_zip_name(c.bytes, false);
    const auto windows = decode_legacy_zip_name(c.bytes, true);
    EXPECT_EQ(dos.score, c.cp866_score) << c.what;
    EXPECT_EQ(windows.score, c.cp1251_score) << c.what;
    const DecodedZipName name = decode_zip_entry_name(c.bytes, false, {});
    EXPECT_EQ(name.text, c.decoded) << c.what;
    EXPECT_FALSE(name.name_from_unicode_field);
  }
  // The unassigned CP1251 byte is the unknown character; a tie goes to CP866.
  const auto unassigned = decode_legacy_zip_name(ZipBytes{0x98}, true);
  EXPECT_EQ(unassigned.text, "\xEF\xBF\xBD");
  EXPECT_EQ(unassigned.score, -50);
  // "рЁ" in CP866 and "ар" in CP1251 both score 21.
  EXPECT_EQ(decode_zip_entry_name(ZipBytes{0xE0, 0xF0}, false, {}).text, "рЁ");
  // A zero byte is not the end of a legacy name.
  EXPECT_EQ(decode_legacy_zip_name(ZipBytes{0x80, 0x00, 0x41}, false).text, std::string("А\0A", 4));
}

TEST(ZipNames, Utf8AndUnicodePathField) {
  const ZipBytes cp866 = {0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2, 0x2E, 0x70, 0x6E, 0x67};  // Привет.png
  // UTF-8 bytes are UTF-8 whatever the flag says, and beat a Unicode Path field.
  EXPECT_EQ(decode_zip_entry_name(zip_bytes("Ёж.png"), false, {}).text, "Ёж.png");
  EXPECT_FALSE(decode_zip_entry_name(zip_bytes("a.png"), true, test::unicode_path_extra(zip_bytes("a.png"), "b.png"))
                   .name_from_unicode_field);

  // An extra field is a run of blocks, each with a two-byte id, a two-byte size and its data. This
  // one has id 1 and 2 data bytes, and the search has to step over it by its size to reach the
  // Unicode Path block.
  const ZipBytes other_block = {0x01, 0x00, 0x02, 0x00, 0xAA, 0xBB};
  ZipBytes good = other_block;
  const ZipBytes unicode = test::unicode_path_extra(cp866, "Логотип.png");
  good.insert(good.end(), unicode.begin(), unicode.end());
  DecodedZipName name = decode_zip_entry_name(cp866, false, good);
  EXPECT_EQ(name.text, "Логотип.png");
  EXPECT_TRUE(name.name_from_unicode_field);

  struct Bad {
    const char* what;
    ZipBytes extra;
  };
  // A Unicode Path block that fails its checks is ignored without an error, and the name falls
  // back to the CP866 reading. The CRC in the block covers the raw header name and so ties the
  // text to it; on a mismatch the text is taken to belong to some other name.
  const Bad bad[] = {
      {"wrong CRC", test::unicode_path_extra(cp866, "Логотип.png", 1, 0x12345678)},
      {"version 2", test::unicode_path_extra(cp866, "Логотип.png", 2)},
      {"empty name", test::unicode_path_extra(cp866, "")},
      {"invalid UTF-8", test::unicode_path_extra(cp866, "\xC0\xAF.png")},
      {"zero byte", test::unicode_path_extra(cp866, std::string_view("a\0b.png", 7))},
      {"block past the end", [&] {
         ZipBytes e = test::unicode_path_extra(cp866, "Логотип.png");
         e.pop_back();
         return e;
       }()},
  };
  for (const Bad& b : bad) {
    name = decode_zip_entry_name(cp866, false, b.extra);
    EXPECT_EQ(name.text, "Привет.png") << b.what;
    EXPECT_FALSE(name.name_from_unicode_field) << b.what;
  }
}

TEST(ZipNames, Utf8ByteForm) {
  struct Case {
    ZipBytes bytes;
    bool valid;
  };
  // Several rows sit on both sides of a limit. E0 9F BF would be U+07FF, which fits in two bytes,
  // while E0 A0 80 is U+0800 and needs three. F4 8F BF BF is U+10FFFF, the last code point, and F4
  // 90 80 80 is one past it.
  const Case cases[] = {
      {{}, true},
      {{0x00}, true},
      {{'a', 0x00, 'b'}, true},
      {{0xC2, 0x80}, true},
      {{0xC1, 0xBF}, false},              // overlong
      {{0xE0, 0x9F, 0xBF}, false},        // overlong
      {{0xE0, 0xA0, 0x80}, true},
      {{0xED, 0xA0, 0x80}, false},        // surrogate
      {{0xEF, 0xBF, 0xBF}, true},
      {{0xF0, 0x8F, 0xBF, 0xBF}, false},  // overlong
      {{0xF4, 0x8F, 0xBF, 0xBF}, true},
      {{0xF4, 0x90, 0x80, 0x80}, false},  // above U+10FFFF
      {{0xF5, 0x80, 0x80, 0x80}, false},
      {{0xE2, 0x82}, false},              // truncated at the end
      {{0x80}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(is_valid_utf8(std::span<const std::uint8_t>(cases[i].bytes)), cases[i].valid) << i;
}

TEST(ZipNames, LocalUnicodeNameIsAdopted) {
  const ZipBytes cp866 = {0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2, 0x2E, 0x70, 0x6E, 0x67};
  struct Case {
    const char* what;
    const char* local_unicode;
    std::string error;
    std::vector<std::string> names;
  };
  // The Unicode name stands in the local header alone. A refused name found there fails the whole
  // load, whereas a refused central name is just skipped. A junk name drops the entry, and the
  // load succeeds with an empty list.
  const Case cases[] = {
      {"adopted", "art/Логотип.png", "", {"art/Логотип.png"}},
      {"unsafe", "../Логотип.png", "local header filename does not match central directory", {}},
      {"junk", "__MACOSX/x.png", "", {}},
  };
  for (const Case& c : cases) [&] {
    ZipFixtureEntry e = zip_entry("", "data", 0);
    e.name = cp866;
    e.local_extra = test::unicode_path_extra(cp866, c.local_unicode);
    const LoadOutcome out = load_bytes(build_zip(one_entry(e)));
    ASSERT_EQ(out.ok, c.error.empty()) << c.what << ": " << out.error;
    if (!out.ok) {
      EXPECT_EQ(out.error, c.error);
      return;
    }
    EXPECT_EQ(names_of(out.archive), c.names) << c.what;
    if (!c.names.empty()) {
      EXPECT_TRUE(out.archive.entries[0].name_from_unicode_field);
      std::string written, error;
      const auto dest = test::make_temp_dir("dest");
      // Extraction must accept the adopted name too, although the raw central name still differs
      // from it, and write the file below the art folder.
      ASSERT_TRUE(out.archive.extract_entry(out.archive.entries[0], dest.string(), written, error)) << error;
      EXPECT_EQ(written, (dest / c.local_unicode).string());
    }
  }();
}

TEST(ZipData, HeaderAndDataChecks) {
  const std::string text = "The quick brown fox jumps over the lazy dog, twice: the quick brown fox.";
  // Loading compares the local header with the central one and checks ranges and caps; wrong data
  // shows only when the entry is extracted. A case with a load_error therefore never gets to its
  // extract_error.
  struct Case {
    const char* what;
    std::function<void(ZipFixtureEntry&)> edit;
    std::string load_error;     // load fails with this
    std::string extract_error;  // else extraction fails with this (empty: succeeds)
  };
  // The caps are tested one byte above 268435456 (256 MiB) and 536870912 (512 MiB). The small file
  // cannot hold that much data, so the cap message also shows that the cap is checked before the
  // range. A promise of 10 bytes stops the inflater with its output full, while too large a
  // promise is found by comparing sizes at the end.
  const Case cases[] = {
      {"deflate", [](ZipFixtureEntry&) {}, "", ""},
      {"stored", [](ZipFixtureEntry& e) { e.method = 0; }, "", ""},
      {"data descriptor with zero local CRC and sizes", [](ZipFixtureEntry& e) { e.data_descriptor = true; }, "",
       ""},
      {"stored sizes differ",
       [](ZipFixtureEntry& e) {
         e.method = 0;
         e.uncompressed_size = static_cast<std::uint32_t>(e.data.size() + 1);
       },
       "", "ZIP entry output size mismatch"},
      {"flipped CRC", [](ZipFixtureEntry& e) { e.crc = test::zip_crc32(e.data) ^ 1u; }, "", "ZIP entry CRC mismatch"},
      {"deflate with uncompressed size 0", [](ZipFixtureEntry& e) { e.uncompressed_size = 0; }, "",
       "inflate output size mismatch"},
      {"deflate longer than promised", [](ZipFixtureEntry& e) { e.uncompressed_size = 10; }, "", "inflate failed"},
      {"deflate shorter than promised",
       [](ZipFixtureEntry& e) { e.uncompressed_size = static_cast<std::uint32_t>(e.data.size() + 5); }, "",
       "inflate output size mismatch"},
      {"local name differs", [](ZipFixtureEntry& e) { e.local_name = zip_bytes("b.png"); }, 
       "local header filename does not match central directory", ""},
      {"local method differs", [](ZipFixtureEntry& e) { e.local_method = 0; },
       "local header compression method does not match central directory", ""},
      {"local flags differ", [](ZipFixtureEntry& e) { e.local_flags = 2; },
       "local header flags do not match central directory", ""},
      {"local CRC differs", [](ZipFixtureEntry& e) { e.local_crc = 7; },
       "local header sizes or CRC do not match central directory", ""},
      {"zero local sizes without descriptor flag",
       [](ZipFixtureEntry& e) {
         e.data_descriptor = true;
         e.local_flags = 0;
         e.flags = 0;
       },
       "local header flags do not match central directory", ""},
      {"unknown method", [](ZipFixtureEntry& e) { e.method = 12; }, "unsupported ZIP compression method", ""},
      {"method 9", [](ZipFixtureEntry& e) { e.method = 9; }, "unsupported ZIP compression method", ""},
      {"compressed size cap", [](ZipFixtureEntry& e) { e.compressed_size = 268435457u; },
       "ZIP entry compressed size exceeds cap", ""},
      {"uncompressed size cap", [](ZipFixtureEntry& e) { e.uncompressed_size = 536870913u; },
       "ZIP entry uncompressed size exceeds cap", ""},
      {"compressed range past the end", [](ZipFixtureEntry& e) { e.compressed_size = 100000; },
       "compressed data range is out of bounds", ""},
      {"local header past the end", [](ZipFixtureEntry& e) { e.local_header_offset = 0x7FFFFFFF; },
       "local header truncated", ""},
      {"local header offset into the data", [](ZipFixtureEntry& e) { e.local_header_offset = 3; },
       "invalid local header signature", ""},
  };
  for (const Case& c : cases) [&] {
    ZipFixtureEntry e = zip_entry("dir/a.png", text);
    c.edit(e);
    ZipFixture f = one_entry(e);
    f.entries.push_back(zip_entry("b.png", "second"));  // the checks hold for entries other than the last
    // After the swap the edited entry is entries[1], the one extracted below.
    std::swap(f.entries[0], f.entries[1]);
    const LoadOutcome out = load_bytes(build_zip(f));
    if (!c.load_error.empty()) {
      EXPECT_FALSE(out.ok) << c.what;
      EXPECT_EQ(out.error, c.load_error) << c.what;
      return;
    }
    ASSERT_TRUE(out.ok) << c.what << ": " << out.error;
    ASSERT_EQ(out.archive.entries.size(), 2u) << c.what;
    const auto dest = test::make_temp_dir("dest");
    std::string written, error;
    const bool ok = out.archive.extract_entry(out.archive.entries[1], dest.string(), written, error);
    EXPECT_EQ(ok, c.extract_error.empty()) << c.what << ": " << error;
    if (ok) {
      EXPECT_EQ(written, (dest / "dir" / "a.png").string()) << c.what;
      EXPECT_EQ(read_text(written), text) << c.what;
    } else {
      EXPECT_EQ(error, c.extract_error) << c.what;
      // A failed extraction must leave no file, even where the error appears only after the last
      // byte, as with the CRC.
      EXPECT_FALSE(fs::exists(dest / "dir" / "a.png")) << c.what;
    }
  }();
}

TEST(ZipData, TotalUncompressedSizeCap) {
  ZipFixture f;
  // Each claim of 400 MiB stays below the 512 MiB cap for one entry, so only the sum can fail:
  // three make 1200 MiB and are refused, two make 800 MiB and load.
  for (int i = 0; i < 3; ++i) {
    ZipFixtureEntry e = zip_entry("f" + std::to_string(i) + ".png", "x", 0);
    e.uncompressed_size = 400u << 20;  // claimed only; nothing is decoded at load
    f.entries.push_back(e);
  }
  EXPECT_EQ(load_bytes(build_zip(f)).error, "ZIP total uncompressed size exceeds cap");
  f.entries.pop_back();
  const LoadOutcome two = load_bytes(build_zip(f));
  EXPECT_TRUE(two.ok) << two.error;
}

TEST(ZipData, CentralRecordFieldsForFileModes) {
  ZipFixtureEntry e = zip_entry("bin/tool", "#!", 0);
  e.version_made_by = 0x031E;               // Unix, 3.0
  // The upper 16 bits hold the Unix mode. The u suffix matters: 0100755 shifted by 16 is
  // 0x81ED0000, which does not fit a signed 32-bit int.
  e.external_attributes = 0100755u << 16;  // regular file, rwxr-xr-x
  const LoadOutcome out = load_bytes(build_zip(one_entry(e)));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.archive.entries[0].version_made_by, 0x031E);
  EXPECT_EQ(out.archive.entries[0].external_attributes, 0100755u << 16);
  EXPECT_EQ(out.archive.entries[0].raw_name, zip_bytes("bin/tool"));
}

TEST(ZipExtract, WritesBelowTheFolderOnlyAndReplacesRepeats) {
  ZipFixture f;
  f.entries.push_back(zip_entry("a/b/c.png", "first"));
  f.entries.push_back(zip_entry("a/b/c.png", "second", 0));
  f.entries.push_back(zip_entry("link/x.png", "through"));
  f.entries.push_back(zip_entry("file.png", "over"));
  f.entries.push_back(zip_entry("a/b", "file where a folder is"));
  const LoadOutcome out = load_bytes(build_zip(f));
  ASSERT_TRUE(out.ok) << out.error;

  const auto dest = test::make_temp_dir("dest");
  const auto outside = test::make_temp_dir("outside");
  fs::create_directory_symlink(outside, dest / "link");
  std::ofstream(outside / "target.png") << "keep";
  fs::create_symlink(outside / "target.png", dest / "file.png");

  std::string written, error;
  const auto& e = out.archive.entries;
  // The order matters: the first call creates a/b as a folder, the second replaces the file c.png
  // in it, and the last entry, named a/b, later finds that folder in its way.
  ASSERT_TRUE(out.archive.extract_entry(e[0], dest.string(), written, error)) << error;
  ASSERT_TRUE(out.archive.extract_entry(e[1], dest.string(), written, error)) << error;
  EXPECT_EQ(read_text(written), "second");
  // Existing links below the folder are never written through.
  EXPECT_FALSE(out.archive.extract_entry(e[2], dest.string(), written, error));
  EXPECT_EQ(error, "cannot create extraction directories");
  EXPECT_FALSE(out.archive.extract_entry(e[3], dest.string(), written, error));
  EXPECT_EQ(error, "cannot create extracted file");
  EXPECT_FALSE(out.archive.extract_entry(e[4], dest.string(), written, error));
  EXPECT_EQ(error, "cannot create extracted file");
  EXPECT_FALSE(fs::exists(outside / "x.png"));
  EXPECT_EQ(read_text((outside / "target.png").string()), "keep");
}

// Entries larger than one decoding step fail only after part of them was
// written; the half-written file must go again.
TEST(ZipExtract, FailuresAfterPartialOutputLeaveNoFile) {
  std::string data(1 << 20, '\0');
  // Pseudo-random bytes hardly compress, so the packed data stays near 1 MiB and its half-way
  // point lies well inside the stream. The unsigned product wraps by definition, which gives the
  // same data on each run. The top byte is used because the low bits of such a generator repeat
  // after short cycles.
  std::uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  struct Case {
    const char* what;
    std::uint16_t method;
    bool flip_crc;
    bool corrupt_middle;  // damage the deflate data half-way
    bool truncate_after_load;
    std::string error;  // empty: any failure
  };
  const Case cases[] = {
      {"deflate, wrong CRC", 8, true, false, false, "ZIP entry CRC mismatch"},
      {"stored, wrong CRC", 0, true, false, false, "ZIP entry CRC mismatch"},
      {"deflate, file cut after loading", 8, false, false, true, "compressed data range is out of bounds"},
      {"stored, file cut after loading", 0, false, false, true, "compressed data range is out of bounds"},
      {"deflate, damaged half-way", 8, false, true, false, ""},
  };
  for (const Case& c : cases) [&] {
    ZipFixtureEntry e = zip_entry("big/blob.bin", data, c.method);
    if (c.flip_crc) e.crc = test::zip_crc32(e.data) ^ 0x80000000u;
    if (c.corrupt_middle) {
      // Only the packed bytes change; size and CRC still describe the good data. Such damage may
      // show as a broken stream, a wrong size or a wrong CRC, so this case does not pin the text.
      ZipBytes packed = test::deflate_raw_bytes(e.data);
      for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 64; ++i) packed[i] = 0xFF;
      e.payload = packed;
    }
    const auto path = test::write_bytes_file((test::make_temp_dir("zip") / "a.zip").string(), build_zip(one_entry(e)));
    ZipArchive archive;
    std::string error;
    ASSERT_TRUE(ZipArchive::load(path, archive, error)) << c.what << ": " << error;
    // 30 bytes of local header and 12 of the name big/blob.bin come before the data, so the cut
    // leaves about half of it. The loaded archive still has the old sizes, and extraction has to
    // check the range again against the file as it is now.
    if (c.truncate_after_load) fs::resize_file(path, 30 + 12 + data.size() / 2);
    const auto dest = test::make_temp_dir("dest");
    std::string written;
    EXPECT_FALSE(archive.extract_entry(archive.entries.at(0), dest.string(), written, error)) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.what;
    }
    EXPECT_FALSE(fs::exists(dest / "big" / "blob.bin")) << c.what;
  }();
}

TEST(ZipInflate, SizeAndStreamChecks) {
  const ZipBytes data = zip_bytes(std::string(5000, 'z') + "tail");
  ZipBytes packed = test::deflate_raw_bytes(data);
  struct Case {
    const char* what;
    ZipBytes input;
    std::size_t expected;
    std::string error;
  };
  ZipBytes trailing = packed;
  trailing.push_back(0x00);
  ZipBytes cut(packed.begin(), packed.end() - 3);
  // The expected size has to match exactly. One byte too few leaves the inflater without room, and
  // one too many is found when the stream ends early. Unused input is an error of its own, as is a
  // stream cut by 3 bytes. No input at all passes only when nothing was promised.
  const Case cases[] = {
      {"exact", packed, data.size(), ""},
      {"nothing at all", {}, 0, ""},
      {"promised more", packed, data.size() + 1, "inflate output size mismatch"},
      {"promised less", packed, data.size() - 1, "inflate failed"},
      {"promised nothing", packed, 0, "inflate output size mismatch"},
      {"trailing input", trailing, data.size(), "inflate input was not fully consumed"},
      {"cut stream", cut, data.size(), "inflate failed"},
      {"no input", {}, 10, "inflate failed"},
      {"not deflate", ZipBytes{0xFF, 0xFF, 0xFF}, 10, "inflate failed"},
      {"empty block, nothing promised", test::deflate_raw_bytes({}), 0, ""},
  };
  for (const Case& c : cases) {
    // The buffer starts with old content; on success it must hold just the new bytes, also when
    // the expected size is 0.
    std::vector<std::uint8_t> output{1, 2, 3};
    std::string error;
    const bool ok = inflate_raw(c.input.data(), c.input.size(), c.expected, output, error);
    EXPECT_EQ(ok, c.error.empty()) << c.what << ": " << error;
    if (ok) {
      EXPECT_EQ(output.size(), c.expected) << c.what;
      if (c.expected == data.size()) {
        EXPECT_EQ(output, data) << c.what;
      }
    } else {
      EXPECT_EQ(error, c.error) << c.what;
    }
  }
}

TEST(ZipProbe, StatusAndClassification) {
  const auto dir = test::make_temp_dir("probe");
  const auto good = test::write_zip_fixture((dir / "good.zip").string(), one_entry(zip_entry("a.png", "x")));
  ZipBytes bytes = build_zip(one_entry(zip_entry("a.png", "x")));
  bytes.resize(bytes.size() - 5);  // still being copied in
  const auto partial = test::write_bytes_file((dir / "partial.ZIP").string(), bytes);
  ZipFixtureEntry bad_crc = zip_entry("a.png", "x");
  bad_crc.local_crc = 1;
  const auto broken = test::write_zip_fixture((dir / "broken.zip").string(), one_entry(bad_crc));
  fs::create_directory(dir / "folder.zip");
  test::write_bytes_file((dir / "huge.zip").string(), {});
  // One byte over the cap. The file holds no end record either, so the expected message shows that
  // the size is checked first.
  fs::resize_file(dir / "huge.zip", kZipMaxArchiveBytes + 1);  // sparse: nothing is written
  struct Case {
    std::string path;
    std::int32_t status;
    std::string message;
  };
  // Status 0 is a good archive, 1 an error that may go away once the file has fully arrived, and 2
  // a lasting one. a.rar is never created, so its extension alone gives the answer. A missing file
  // and a folder both count as not ready.
  const Case cases[] = {
      {(dir / "a.rar").string(), 2, "not a ZIP archive"},
      {good, 0, "ok"},
      {partial, 1, "EOCD not found"},
      {broken, 2, "local header sizes or CRC do not match central directory"},
      {(dir / "missing.zip").string(), 1, "cannot open ZIP"},
      {(dir / "folder.zip").string(), 1, "cannot open ZIP"},
      {(dir / "huge.zip").string(), 2, "ZIP exceeds size cap"},
  };
  for (const Case& c : cases) {
    const ZipProbeResult r = probe_zip_archive(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.message, c.message) << c.path;
  }
  EXPECT_EQ(ZipProbeResult{}.status, 2);
  for (const char* text : {"central directory range is out of file bounds", "local header truncated",
                           "compressed data range is out of bounds", "cannot read ZIP bytes"})
    EXPECT_EQ(zip_error_means_not_ready(text), 1) << text;
  // The text must match exactly: the trailing space turns a not-ready message into a lasting
  // error. Rewording a message in the archive code can therefore change how a half-copied file is
  // reported.
  for (const char* text : {"ZIP exceeds size cap", "ZIP entry CRC mismatch", "", "EOCD not found "})
    EXPECT_EQ(zip_error_means_not_ready(text), 2) << text;
}

}  // namespace
}  // namespace qor
