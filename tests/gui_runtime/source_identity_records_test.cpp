// The saved form of source identities and the two ways a snapshot is made.

#include "gui/runtime/workspace/source_identity_records.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qor::test {
namespace {

using gui::runtime::read_source_identity_json;
using gui::runtime::source_identity_for_path;
using qor::source_identity_from_ready_file;
using gui::runtime::write_source_identity_json;
using nlohmann::json;

TEST(SourceIdentityRecords, EmptySnapshotWritesAllSevenKeys) {
  const json written = write_source_identity_json(SourceIdentitySnapshot{});
  // Objects compare equal only with the same set of keys, so a key that is added, dropped or
  // renamed fails here as well as a changed value.
  EXPECT_EQ(written, json::parse(R"({"source_backed": false, "kind": "image_file", "normalized_path": "",
                                     "size_bytes": 0, "last_write_unix_seconds": 0, "fingerprint": "",
                                     "content_signature": ""})"));
  // The comparison above treats signed and unsigned numbers of equal value as equal, so the stored
  // number type needs its own check.
  EXPECT_TRUE(written["size_bytes"].is_number_unsigned());
}

TEST(SourceIdentityRecords, ReadsBackWhatItWrote) {
  SourceIdentitySnapshot archive;
  archive.source_backed = true;
  archive.kind = 1;
  archive.normalized_path = "/in/a.zip";
  // 2^40 does not fit in 32 bits and the time below is negative, so a narrowed size or an unsigned
  // time would not survive the round trip.
  archive.size_bytes = 1ull << 40;
  archive.last_write_unix_seconds = -5;
  archive.fingerprint = "f";
  archive.content_signature = "s";
  const json written = write_source_identity_json(archive);
  EXPECT_EQ(written["kind"], "zip_archive");
  SourceIdentitySnapshot read;
  ASSERT_TRUE(read_source_identity_json(written, read));
  // Writing the read snapshot again compares all seven keys at once.
  EXPECT_EQ(write_source_identity_json(read), written);
}

TEST(SourceIdentityRecords, ReadingDecidesUsability) {
  SourceIdentitySnapshot kept;
  kept.fingerprint = "keep me";
  // A document that is not an object is refused before the target is touched, unlike an object,
  // which resets the target even when the result is false.
  EXPECT_FALSE(read_source_identity_json(json::array({1, 2}), kept));
  EXPECT_EQ(kept.fingerprint, "keep me");

  struct Case {
    const char* text;
    bool usable;
    std::int32_t kind;
  };
  // True needs both source_backed and a path that is not empty. The kind does not decide it: the
  // match is case-sensitive, so "ZIP_ARCHIVE" reads as kind 0 and the snapshot is still usable.
  const Case cases[] = {
      {R"({"source_backed": true, "normalized_path": ""})", false, 0},
      {R"({"source_backed": false, "normalized_path": "/a.png"})", false, 0},
      {R"({"source_backed": true, "normalized_path": "/a.zip", "kind": "ZIP_ARCHIVE"})", true, 0},
      {R"({"source_backed": true, "normalized_path": "/a.zip", "kind": "zip_archive"})", true, 1},
      {R"({})", false, 0},
  };
  for (const Case& c : cases) {
    SourceIdentitySnapshot snapshot;
    snapshot.fingerprint = "stale";
    EXPECT_EQ(read_source_identity_json(json::parse(c.text), snapshot), c.usable) << c.text;
    EXPECT_EQ(snapshot.kind, c.kind) << c.text;
    EXPECT_EQ(snapshot.fingerprint, "") << "a read starts from an empty snapshot: " << c.text;
  }

  SourceIdentitySnapshot snapshot;
  // A missing key falls back to its default, but a key of the wrong type throws, so callers must
  // be ready for an exception as well as for false.
  EXPECT_THROW(read_source_identity_json(json::parse(R"({"source_backed": "yes"})"), snapshot), json::type_error);
  EXPECT_THROW(read_source_identity_json(json::parse(R"({"size_bytes": "10"})"), snapshot), json::type_error);
}

TEST(SourceIdentityRecords, SnapshotsOfAFileAndOfAReadyFile) {
  EXPECT_FALSE(source_identity_for_path("").source_backed);

  const auto dir = make_temp_dir("identity");
  const auto file = dir / "a.png";
  // The temporary stream closes at the end of this statement, so all five bytes are on disk before
  // the file is probed.
  std::ofstream(file) << "12345";
  // The extra "." must vanish from the normalized path, or the same file spelled in two ways would
  // count as two sources.
  const auto now = source_identity_for_path((dir / "." / "a.png").string());
  EXPECT_TRUE(now.source_backed);
  EXPECT_EQ(now.kind, 0);
  EXPECT_EQ(now.normalized_path, file.string());
  EXPECT_EQ(now.size_bytes, 5u);
  EXPECT_FALSE(now.content_signature.empty());
  EXPECT_TRUE(now.same_source(source_identity_for_path(file.string())));

  // A file that is gone still names its path, with nothing probed.
  const auto gone = source_identity_for_path((dir / "gone.png").string());
  // source_backed says that a path was given, not that the file exists; the zero size and the
  // empty signature show that nothing was read.
  EXPECT_TRUE(gone.source_backed);
  EXPECT_EQ(gone.size_bytes, 0u);
  EXPECT_EQ(gone.content_signature, "");

  HotFolderReadyFile ready;
  ready.kind = kHotFolderSourceZip;
  ready.path = "/hot/./in.zip";
  // The size, time and texts are made-up values that must come through unchanged, which shows they
  // are taken from the ready file and not probed again from disk.
  ready.size_bytes = 7;
  ready.last_write_unix_seconds = 9;
  ready.fingerprint = "fp";
  ready.content_signature = "cs";
  auto from_scan = source_identity_from_ready_file(ready);
  EXPECT_TRUE(from_scan.source_backed);
  EXPECT_EQ(from_scan.kind, 1);
  EXPECT_EQ(from_scan.normalized_path, "/hot/in.zip");
  EXPECT_EQ(from_scan.size_bytes, 7u);
  EXPECT_EQ(from_scan.last_write_unix_seconds, 9);
  EXPECT_EQ(from_scan.fingerprint, "fp");
  EXPECT_EQ(from_scan.content_signature, "cs");
  // A normalized path that is already set wins over path; the result above came from normalizing
  // path because this field was still empty.
  ready.normalized_path = "/as/scanned.zip";
  EXPECT_EQ(source_identity_from_ready_file(ready).normalized_path, "/as/scanned.zip");
}

}  // namespace
}  // namespace qor::test
