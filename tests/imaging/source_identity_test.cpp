/*
 * Exercises how a source file is identified and how a later state of it is judged. A probe reads
 * existence, size, write time and a content signature, and joins them into a fingerprint; a
 * snapshot keeps those values for later comparison. The tests start with the signature hash, go on
 * to the probe and the version key, then cover snapshot matching, and end with the verdicts on
 * validity and replacement. Policy tests use hand-built values so that one input can vary at a
 * time, while the disk tests run the whole path on real files.
 */
#include "imaging/source_identity.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace qor {
namespace {

// Opening truncates an existing file, so a second call on the same path replaces its content. The
// stream is closed on return, so the bytes are written out before the caller probes the file.
std::string write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
  return p.string();
}

std::string signature_of(const std::string& path) {
  std::string sig, err;
  // A failure is recorded but does not stop the test; the caller's comparison then works on
  // whatever sig holds.
  EXPECT_TRUE(compute_path_content_signature(path, sig, &err)) << err;
  return sig;
}

// Reference: the same hash written plainly over an in-memory copy.
std::string reference_signature(const std::string& bytes) {
  std::uint64_t h = 0x14650FB0739D0383ULL;
  // The byte is mixed in before the multiplication, so each result depends on the order of the
  // bytes as well as on their values.
  auto fold = [&](unsigned char b) { h = (h ^ b) * 0x100000001B3ULL; };
  const std::uint64_t size = bytes.size();
  // The size goes in first as eight bytes, lowest byte first, which gives the same result whatever
  // the byte order of the host.
  for (int i = 0; i < 8; ++i) fold(static_cast<unsigned char>(size >> (8 * i)));
  for (std::size_t i = 0; i < std::min<std::size_t>(size, 65536); ++i) fold(bytes[i]);
  // Above 65536 bytes the last 65536 are folded as well, even where they overlap the head. For
  // 65537 bytes the tail starts at index 1, so all but the first and last byte are folded twice.
  if (size > 65536)
    for (std::size_t i = size - 65536; i < size; ++i) fold(bytes[i]);
  return format_hex64(h);
}

TEST(SourceIdentity, KnownSignatures) {
  auto dir = test::make_temp_dir("sig");
  // With no content, only the eight zero bytes of the size are folded. The literals pin the stored
  // format: a change to the hash would make signatures saved earlier stop matching.
  EXPECT_EQ(signature_of(write_file(dir / "empty", "")), "47fe0d7eaf8e51e3");
  EXPECT_EQ(signature_of(write_file(dir / "abc", "abc")), "8df02f9b612b3e60");
}

TEST(SourceIdentity, HeadAndTailWindows) {
  auto dir = test::make_temp_dir("sig");
  // The sizes sit on each side of the window limit, where the two windows just meet (131072), and
  // where a gap of 68928 bytes is left between them (200000).
  for (std::size_t size : {65535u, 65536u, 65537u, 131072u, 200000u}) {
    std::string bytes(size, '\0');
    // The product alone repeats every 256 bytes; mixing in i >> 9 breaks that, so a window read
    // from a wrong offset gives a different hash.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const auto path = write_file(dir / ("f" + std::to_string(size)), bytes);
    EXPECT_EQ(signature_of(path), reference_signature(bytes)) << size;
  }
}

TEST(SourceIdentity, ShrunkFileFoldsOldSizeAndRemainingBytes) {
  auto dir = test::make_temp_dir("sig");
  const auto path = write_file(dir / "f", "abcdef");
  std::string sig;
  // The file holds six bytes while the call is told ten, and it must still succeed instead of
  // reporting a short read.
  ASSERT_TRUE(compute_content_signature(path, 10, sig));  // caller's stale size
  EXPECT_NE(sig, signature_of(path));
}

TEST(SourceIdentity, SignatureFailures) {
  auto dir = test::make_temp_dir("sig");
  // The old value shows that a failed call clears the output and does not leave an earlier
  // signature in place.
  std::string sig = "stale", err;
  EXPECT_FALSE(compute_path_content_signature((dir / "none").string(), sig, &err));
  EXPECT_EQ(err, "Source path does not exist.");
  EXPECT_TRUE(sig.empty());
  EXPECT_FALSE(compute_path_content_signature("", sig, &err));
  EXPECT_EQ(err, "Source path is empty.");
  // A directory passes the existence check and fails only at the open, hence a different message
  // from the missing path.
  EXPECT_FALSE(compute_path_content_signature(dir.string(), sig, &err));
  EXPECT_EQ(err, "Cannot open file for content signature.");
}

TEST(SourceIdentity, ProbeOfFileDirectoryAndMissing) {
  auto dir = test::make_temp_dir("probe");
  const auto path = write_file(dir / "a.png", "abc");
  auto p = probe_source_identity(path);
  EXPECT_TRUE(p.exists);
  EXPECT_TRUE(p.error.empty());
  EXPECT_EQ(p.size_bytes, 3u);
  EXPECT_TRUE(p.content_signature_ok);
  EXPECT_EQ(p.content_signature, "8df02f9b612b3e60");
  // The write time cannot be known beforehand, so the expected key is built from the time the
  // probe itself reported.
  EXPECT_EQ(p.fingerprint, make_source_version_key(normalize_source_path(path), 3,
                                                   p.last_write_unix_seconds, "8df02f9b612b3e60"));

  // A directory counts as existing with size 0. Its failed signature is reported in
  // content_signature_error.
  auto d = probe_source_identity(dir.string());
  EXPECT_TRUE(d.exists);
  EXPECT_EQ(d.size_bytes, 0u);
  EXPECT_FALSE(d.content_signature_ok);
  EXPECT_EQ(d.content_signature_error, "Cannot open file for content signature.");

  // A missing file is a normal outcome with an empty error; an empty path, by contrast, does set
  // the error.
  auto m = probe_source_identity((dir / "gone.png").string());
  EXPECT_FALSE(m.exists);
  EXPECT_TRUE(m.error.empty());

  EXPECT_EQ(probe_source_identity("").error, "Source path is empty.");
}

TEST(SourceIdentity, VersionKeyAndNormalisation) {
  EXPECT_EQ(make_source_version_key("/in/a.png", 42, 100, "0123456789abcdef"),
            "/in/a.png|42|100|sig:0123456789abcdef");
  // An empty signature drops the whole sig part with its separator, and a negative time is kept as
  // it is.
  EXPECT_EQ(make_source_version_key("/in/a.png", 42, -5, ""), "/in/a.png|42|-5");
  // Dot parts and doubled slashes are resolved in the text; none of these directories has to
  // exist.
  EXPECT_EQ(normalize_source_path("/a/./b/../c//d.png"), "/a/c/d.png");
  EXPECT_EQ(normalize_source_path("rel.png"),
            (std::filesystem::current_path() / "rel.png").lexically_normal().string());
}

TEST(SourceIdentity, SameSourceByPathFingerprintOrSignedContent) {
  // Size and time are equal by default, so a case differs only in what it passes here.
  const auto snap = [](std::string path, std::string fingerprint = {}, std::string signature = {},
                       std::int64_t seconds = 100, std::int32_t kind = 0) {
    SourceIdentitySnapshot s;
    s.source_backed = true;
    s.kind = kind;
    s.normalized_path = std::move(path);
    s.size_bytes = 10;
    s.last_write_unix_seconds = seconds;
    s.fingerprint = std::move(fingerprint);
    s.content_signature = std::move(signature);
    return s;
  };
  struct Case {
    const char* what;
    SourceIdentitySnapshot a, b;
    bool same;
  };
  // The size differs from the other snapshots, to show that equal paths match without looking at
  // the size.
  auto resized = snap("/t/a.png");
  resized.size_bytes = 99;
  const Case cases[] = {
      {"a dot component", snap("/t/./a.png"), resized, true},
      // File names are case-sensitive and a backslash is part of a name.
      {"letter case", snap("/t/A.png"), snap("/t/a.png"), false},
      {"backslash", snap("/t\\a.png"), snap("/t/a.png"), false},
      {"kind", snap("/t/a.png"), snap("/t/a.png", {}, {}, 100, 1), false},
      {"fingerprint across paths", snap("/t/a.png", "f1"), snap("/u/b.png", "f1"), true},
      {"signature, size and time", snap("/t/a.png", {}, "s1"), snap("/u/b.png", {}, "s1"), true},
      {"signature, other seconds", snap("/t/a.png", {}, "s1", 100), snap("/u/b.png", {}, "s1", 101), false},
      {"nothing shared", snap("/t/a.png"), snap("/u/b.png"), false},
  };
  // Each pair is compared both ways round because the relation has to be symmetric.
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.same_source(c.b), c.same) << c.what;
    EXPECT_EQ(c.b.same_source(c.a), c.same) << c.what;
  }
  auto unbacked = snap("/t/a.png", "f1", "s1");
  unbacked.source_backed = false;
  // Path, fingerprint and signature all agree with themselves here, so the missing backing alone
  // must decide.
  EXPECT_FALSE(unbacked.same_source(unbacked));
  // An empty path stays empty; it must not turn into the current directory as a relative path
  // would.
  EXPECT_EQ(normalize_identity_path(""), "");
  EXPECT_EQ(normalize_identity_path("/t/x/../A.png"), "/t/A.png");
  EXPECT_EQ(lexically_normal_utf8("rel/./\xc3\xa4.png"),
            (std::filesystem::current_path() / "rel/\xc3\xa4.png").string());
}

// Leaves normalized_path and kind at their defaults. A caller that validates against the disk has
// to set the path itself.
SourceIdentitySnapshot snapshot_of(const SourceIdentityProbe& p) {
  SourceIdentitySnapshot s;
  s.source_backed = true;
  s.size_bytes = p.size_bytes;
  s.last_write_unix_seconds = p.last_write_unix_seconds;
  s.fingerprint = p.fingerprint;
  s.content_signature = p.content_signature;
  return s;
}

// The cases fix the order of the checks: backing, probe error, existence, metadata, then signature
// or fingerprint. Each starts from a matching pair and alters just enough to reach one verdict.
TEST(SourceIdentity, ValidityPolicy) {
  SourceIdentityProbe probe;
  probe.exists = true;
  probe.size_bytes = 10;
  probe.last_write_unix_seconds = 50;
  probe.content_signature_ok = true;
  probe.content_signature = "aaaaaaaaaaaaaaaa";
  probe.fingerprint = "/x|10|50|sig:aaaaaaaaaaaaaaaa";
  const auto base = snapshot_of(probe);

  struct Case {
    const char* name;
    SourceIdentitySnapshot snap;
    SourceIdentityProbe probe;
    SourceValidityStatus status;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"valid", base, probe, SourceValidityStatus::valid,
                   "Source is valid (metadata + content signature)."});
  {
    auto s = base;
    s.source_backed = false;
    cases.push_back({"not backed", s, probe, SourceValidityStatus::not_applicable,
                     "Source validity policy is not applicable."});
  }
  {
    auto p = probe;
    p.error = "Source path is empty.";
    p.exists = false;
    cases.push_back({"probe error wins over missing", base, p, SourceValidityStatus::probe_failed,
                     "Source probe failed: Source path is empty."});
  }
  {
    auto p = probe;
    p.exists = false;
    cases.push_back({"missing", base, p, SourceValidityStatus::missing, "Source path does not exist."});
  }
  {
    auto p = probe;
    p.size_bytes = 11;
    cases.push_back({"size changed", base, p, SourceValidityStatus::changed,
                     "Source metadata changed (size or last_write_time)."});
  }
  {
    // The snapshot holds a signature, so a probe without one cannot confirm it. Matching metadata
    // is not enough here.
    auto p = probe;
    p.content_signature_ok = false;
    p.content_signature.clear();
    p.content_signature_error = "Cannot open file for content signature.";
    cases.push_back({"signature unavailable", base, p, SourceValidityStatus::probe_failed,
                     "Required content signature unavailable. Cannot open file for content signature."});
  }
  {
    // Size, time and fingerprint still match, so only the direct signature comparison can notice
    // this.
    auto p = probe;
    p.content_signature = "bbbbbbbbbbbbbbbb";
    cases.push_back({"signature changed", base, p, SourceValidityStatus::changed,
                     "Source content signature changed."});
  }
  {
    // A size of 0 and a negative time count as not recorded, so the probe's 999 is not reported as
    // a metadata change and the fingerprint decides.
    auto s = base;
    s.size_bytes = 0;
    s.last_write_unix_seconds = -3;
    s.content_signature.clear();
    auto p = probe;
    p.size_bytes = 999;
    p.fingerprint = "other";
    cases.push_back({"fingerprint only", s, p, SourceValidityStatus::changed,
                     "Source fingerprint changed."});
  }
  {
    // Without a signature in the snapshot the probe needs none either, and the matching metadata
    // and fingerprint suffice.
    auto s = base;
    s.content_signature.clear();
    auto p = probe;
    p.content_signature_ok = false;
    p.content_signature.clear();
    cases.push_back({"metadata fallback", s, p, SourceValidityStatus::valid,
                     "Source is valid (metadata fallback)."});
  }
  for (const auto& c : cases) {
    auto r = evaluate_source_validity(c.snap, c.probe);
    EXPECT_EQ(r.status, static_cast<int>(c.status)) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    EXPECT_EQ(r.observed.size_bytes, c.probe.size_bytes) << c.name;
  }
}

TEST(SourceIdentity, ValidateAgainstDisk) {
  auto dir = test::make_temp_dir("validate");
  const auto path = write_file(dir / "a.tif", "first version");
  auto snap = snapshot_of(probe_source_identity(path));
  snap.normalized_path = normalize_source_path(path);
  EXPECT_EQ(validate_source_identity(snap).status, 0);
  // Both texts are 13 bytes long, so if the write falls in the same second only the signature can
  // tell them apart.
  write_file(dir / "a.tif", "other version");  // same size, maybe same second
  auto r = validate_source_identity(snap);
  EXPECT_EQ(r.status, static_cast<int>(SourceValidityStatus::changed));
  std::filesystem::remove(path);
  EXPECT_EQ(validate_source_identity(snap).status, static_cast<int>(SourceValidityStatus::missing));
}

TEST(SourceIdentity, ReplacementPolicy) {
  struct Case {
    int status;
    std::string message;
    int decision;
    bool invalidates;
    const char* text;
  };
  // Status and decision are numbered differently: a missing source is status 2 but decision 1.
  // Status 4 passes its own message on if it has one, and an unknown status such as 7 invalidates.
  const Case cases[] = {
      {0, "", 0, false, "Source still matches queued/imported version."},
      {1, "", 4, false, "Source replacement policy is not applicable."},
      {2, "", 1, true, "Source path no longer exists."},
      {3, "", 2, true, "Source content changed at the same path."},
      {4, "Source probe failed: x", 3, true, "Source probe failed: x"},
      {4, "", 3, true, "Source probe failed."},
      {7, "", 3, true, "Unknown source state; treat as invalidated."},
  };
  for (const auto& c : cases) {
    SourceValidityResult r;
    r.status = c.status;
    r.message = c.message;
    auto v = evaluate_source_replacement(r);
    EXPECT_EQ(v.decision, c.decision) << c.status;
    EXPECT_EQ(v.invalidates, c.invalidates) << c.status;
    EXPECT_EQ(v.message, c.text) << c.status;
  }
}

}  // namespace
}  // namespace qor
