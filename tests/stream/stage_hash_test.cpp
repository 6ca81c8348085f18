/*
 * Checks the running hash, the JSON escaping and the per-channel tallies, then the recorder that
 * gathers them into one JSON document. The recorder tests run no RIP: small stub readers stand in
 * for image decoding and loading, and the print file is written by hand or left out. The
 * environment variable that names the document is set or cleared before each recorder is built. A
 * recorder is then given the runtime contract and stage sizes, then the sources, and `write_json`
 * comes last because it also hashes the finished print file.
 */
#include "rip/stream/internal/stage_hash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace qor {
namespace {

using test::read_text;

// The returned value is the whole state of the hash, so a stream can be hashed in pieces by
// passing each result to the next call. With no bytes fed, the result is the basis itself.
TEST(StageHash, PublishedFnv1a64) {
  EXPECT_EQ(format_hash_hex16(kFnv1a64Basis), "cbf29ce484222325");
  const std::string a = "a";
  EXPECT_EQ(format_hash_hex16(fnv1a64_update(kFnv1a64Basis, reinterpret_cast<const std::uint8_t*>(a.data()), 1)),
            "af63dc4c8601ec8c");
  const std::string foobar = "foobar";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(foobar.data());
  // Pieces fed one after another equal the whole.
  EXPECT_EQ(fnv1a64_update(fnv1a64_update(kFnv1a64Basis, bytes, 3), bytes + 3, 3),
            fnv1a64_update(kFnv1a64Basis, bytes, 6));
  EXPECT_EQ(format_hash_hex16(fnv1a64_update(kFnv1a64Basis, bytes, 6)), "85944171f73967e8");
}

TEST(StageHash, JsonEscape) {
  EXPECT_EQ(json_escape(std::string("a\"b\\c\b\t\n\f\r\x01\x7f\xc3\xa9", 14)),
            std::string("a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\x7f\xc3\xa9"));
}

// The record has five channels, so 4 is the last valid index and the bytes for channel 5 leave no
// trace.
TEST(StageHash, ChannelsBeyondTheRecordAreIgnored) {
  StageHash stage = make_stage_hash("s", 2, 1, 5);
  const std::uint8_t bytes[3] = {0, 7, 9};
  stage.add_channel_bytes(1, bytes, 3);
  stage.add_channel_bytes(5, bytes, 3);
  // A null pointer still adds its 4 bytes to the count, but there is nothing to read, so the
  // non-zero count and the hash stay as they were.
  stage.add_channel_bytes(2, nullptr, 4);
  EXPECT_EQ(stage.channel_bytes, (std::vector<std::uint64_t>{0, 3, 4, 0, 0}));
  EXPECT_EQ(stage.channel_nonzero_bytes, (std::vector<std::uint64_t>{0, 2, 0, 0, 0}));
  EXPECT_EQ(stage.channel_hashes[1], fnv1a64_update(kFnv1a64Basis, bytes, 3));
  EXPECT_EQ(stage.channel_hashes[2], kFnv1a64Basis);
}

TEST(StageHashRecorder, DisabledWithoutTheVariable) {
  ::unsetenv("QOR_RIP_STAGE_HASH_JSON");
  // Counts calls to the reader, to show that a disabled recorder does not even decode the image.
  int decodes = 0;
  StageHashRecorder recorder({[&decodes](const std::string&) {
                                ++decodes;
                                return DecodedRgbaImage{};
                              },
                              {}});
  EXPECT_FALSE(recorder.enabled());
  NestingPlacement p;
  p.source_path = "x.png";
  recorder.record_sources({p});
  EXPECT_EQ(decodes, 0);
  EXPECT_TRUE(recorder.sources().empty());
}

TEST(StageHashRecorder, DocumentOfACommittedFile) {
  const auto dir = qor::test::make_temp_dir("stagehash");
  // The test does not create the folder "sub", so the recorder has to make it before the document
  // can be read back.
  const auto json = dir / "sub" / "hash.json";
  // A backslash and a quote in the name make the path invalid JSON unless it is escaped.
  const auto prt = dir / "a\\b\"c.prt";
  { std::ofstream(prt, std::ios::binary) << "abc"; }
  test::ScopedEnv env;
  env.set("QOR_RIP_STAGE_HASH_JSON", json.string());

  int decodes = 0;
  StageHashSourceReaders readers;
  readers.decode = [&decodes](const std::string& path) {
    ++decodes;
    // The recorder must catch this and store the text with the source, so that one unreadable
    // image does not lose the document.
    if (path == "bad.png") throw std::runtime_error("cannot decode");
    DecodedRgbaImage image;
    image.width = 1;
    image.height = 1;
    image.dpi = 300.0f;
    image.pixels = {1, 0, 3, 255};
    return image;
  };
  readers.load = [](const ImageLoadRequest&) {
    LoadedImage image;
    image.width = 1;
    image.height = 1;
    image.channel_count = 4;
    image.channels = {{ImageChannelRole::none, "Red", 0},
                      {ImageChannelRole::none, "Green", 1},
                      {ImageChannelRole::none, "Blue", 2}};
    image.pixels = {1, 0, 3, 255};  // opaque: loaded without a plane
    return image;
  };
  StageHashRecorder recorder(readers);
  ASSERT_TRUE(recorder.enabled());
  StreamRipOptions options;
  options.job.print_mode = PrintMode{"720x1800_6pass", "720x1800 6PASS", 720, 1800, 6, 2};
  // The sizes agree with a 300 dpi source: 10 x 720 / 300 = 24 columns and 20 x 1800 / 300 = 120
  // rows.
  recorder.set_runtime_contract(options, options.job.print_mode, 10, 20, 24, 120, prt.string(), "streaming");
  recorder.begin_stages(10, 20, 24, 120);
  NestingPlacement p;
  p.source_path = "art.png";
  NestingPlacement p_again = p;
  NestingPlacement p_page1 = p;
  p_page1.page_index = 1;
  NestingPlacement unnamed;
  NestingPlacement bad;
  bad.source_path = "bad.png";
  // Five placements give three sources. The repeat of the same path and page is merged and the one
  // without a path is skipped, while page 1 of the same file counts separately and the failing
  // image is kept with its error.
  recorder.record_sources({p, p_again, unnamed, p_page1, bad});
  EXPECT_EQ(recorder.sources().size(), 3u);
  EXPECT_EQ(decodes, 3);
  recorder.write_json(prt.string());

  const std::string doc = read_text(json);
  // `rfind` with position 0 matches only at the very start, so this fixes the opening keys, their
  // order and the white space.
  EXPECT_EQ(doc.rfind("{\n  \"schema_version\":1,\n  \"hash_algorithm\":\"fnv1a64\",\n  \"runtime_contract\":{\n"
                      "    \"color_resampling_linear_light\":\"false\",\n",
                      0),
            0u)
      << doc;
  EXPECT_NE(doc.find("    \"white_resampling_mode\":\"hard\",\n    \"device_height_px\":120,\n"), std::string::npos);
  EXPECT_NE(doc.find("    \"y_dpi\":1800\n  },\n  \"sources\":[\n    {\n      \"source_file_path\":\"art.png\",\n"),
            std::string::npos);
  const std::uint8_t one = 1;
  // The image is a single pixel, so the hash of its first channel is the hash of one byte, the 1
  // at the start of `pixels`.
  EXPECT_NE(doc.find("\"channel_hashes\":[\"" + format_hash_hex16(fnv1a64_update(kFnv1a64Basis, &one, 1)) + "\","),
            std::string::npos);
  EXPECT_NE(doc.find("      \"decoded_input_bitmap_error\":\"cannot decode\"\n    }\n  ],"), std::string::npos);
  // The opaque image's coverage is recorded as the plane it stands for.
  const std::uint8_t full = 255;
  EXPECT_NE(doc.find("\"loaded_image_white_coverage\":{\n        \"hash_algorithm\":\"fnv1a64\",\n        \"hash\":\"" +
                     format_hash_hex16(fnv1a64_update(kFnv1a64Basis, &full, 1)) +
                     "\",\n        \"bytes\":1,\n        \"nonzero_bytes\":1,"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("\"output_channels\":6,"), std::string::npos);
  // The hash and the count of 3 belong to the "abc" written above, which shows that the print file
  // itself was read.
  const std::string expected_tail = std::string("  \"final_prt_bytes\":{\n    \"path\":\"") +
                                    json_escape(prt.string()) + "\",\n    \"hash\":\"e71fa2190541574b\",\n" +
                                    "    \"bytes\":3\n  }\n}\n";
  // Comparing the end of the document also proves that nothing follows the print file's entry.
  EXPECT_EQ(doc.substr(doc.size() - expected_tail.size()), expected_tail);
}

// Neither case is an error. A placement without a path leaves the list of sources empty, and a
// print file that cannot be opened is recorded with the basis as its hash and 0 bytes.
TEST(StageHashRecorder, EmptySourcesAndUnreadablePrintFile) {
  const auto dir = qor::test::make_temp_dir("stagehash");
  const auto json = dir / "hash.json";
  test::ScopedEnv env;
  env.set("QOR_RIP_STAGE_HASH_JSON", json.string());
  // Built without readers of its own, which is enough here since the only placement names no image
  // to read.
  StageHashRecorder recorder;
  recorder.begin_stages(1, 1, 1, 1);
  recorder.record_sources({NestingPlacement{}});
  recorder.write_json((dir / "missing.prt").string());
  const std::string doc = read_text(json);
  EXPECT_NE(doc.find("  \"sources\":[\n\n  ],\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"hash\":\"cbf29ce484222325\",\n    \"bytes\":0\n"), std::string::npos);
}

}  // namespace
}  // namespace qor
