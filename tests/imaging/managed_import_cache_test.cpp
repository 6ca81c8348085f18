/*
 * Tests two halves of the managed ZIP cache: extracting an archive into a folder named after its
 * key, and pruning such folders under a root. The extraction tests build an archive from a
 * fixture, extract it, and then check the returned result against the folder on disk, which counts
 * as complete when its .ready marker has the exact content. The prune tests make folders with
 * chosen modification times and pass in a fixed clock, so age limits can be checked to the second.
 * The last test runs extraction and pruning at the same time on the shared root.
 */
#include "imaging/import/managed_import_cache.h"

#include "imaging/source_identity.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "support/zip_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace qor {
namespace {

using test::read_text;
using test::write_text;

namespace fs = std::filesystem;
using test::zip_entry;
using test::ZipFixture;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Each test uses keys of its own, so the shared cache root needs no cleaning.
std::string unique_key(const char* hint) {
  // The counter makes keys differ within one process: if "reuse" is the first hint, its key is
  // "reuse|0|100" and its folder zip_reuse_0_100.
  static std::atomic<int> counter{0};
  return std::string(hint) + "|" + std::to_string(counter.fetch_add(1)) + "|100";
}

// Two of the five entries count as images, one with an upper-case extension. The text file is
// extracted but not listed, and the __MACOSX entry is not even extracted.
ZipFixture artwork_archive() {
  ZipFixture f;
  f.entries.push_back(zip_entry("a.png", "png bytes"));
  f.entries.push_back(zip_entry("art/b.TIF", "tiff bytes", 0));
  f.entries.push_back(zip_entry("art/readme.txt", "not an image"));
  f.entries.push_back(zip_entry("__MACOSX/art/._b.TIF", "junk"));
  f.entries.push_back(zip_entry("docs/", ""));
  return f;
}

std::string write_archive(const ZipFixture& f, const char* name = "art.zip") {
  return test::write_zip_fixture((test::make_temp_dir("archive") / name).string(), f);
}

TEST(ManagedImportCache, RootAndFolderNames) {
  const fs::path expected = test::private_temp_root() / "config" / "ZELVO" / "managed_imports";
  EXPECT_EQ(managed_import_cache_root(), expected.string());
  EXPECT_TRUE(fs::is_directory(expected));
  struct Case {
    std::string key, name;
  };
  // Colon, backslash, dot, bar and slash each turn into one underscore, so "C:\in" becomes
  // "C__in". The Cyrillic letter takes two UTF-8 bytes and so adds two underscores to the prefix
  // "zip_".
  const Case cases[] = {
      {"C:\\in\\a.zip|42|100", "zip_C__in_a_zip_42_100"},
      {"", "zip_archive"},
      {"a/b", "zip_a_b"},
      {"Az09-_", "zip_Az09-_"},
      {"я", "zip___"},  // each byte of a non-ASCII character
  };
  for (const Case& c : cases) EXPECT_EQ(managed_zip_cache_dir_name(c.key), c.name) << c.key;
}

TEST(ManagedImportCache, ExtractsOnceAndReuses) {
  const std::string archive = write_archive(artwork_archive());
  const std::string key = unique_key("reuse");
  const ManagedZipImportResult first = extract_zip_to_managed_cache(archive, key);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_FALSE(first.not_ready);
  const fs::path dir = fs::path(managed_import_cache_root()) / managed_zip_cache_dir_name(key);
  EXPECT_EQ(first.extraction_dir, dir.string());
  EXPECT_EQ(sorted(first.images), (std::vector<std::string>{(dir / "a.png").string(), (dir / "art/b.TIF").string()}));
  EXPECT_EQ(read_text(dir / "art/readme.txt"), "not an image");
  EXPECT_FALSE(fs::exists(dir / "__MACOSX"));
  // Extraction is staged in a sibling folder with the suffix _tmp, and none may be left after a
  // success.
  EXPECT_FALSE(fs::exists(dir.string() + "_tmp"));
  const std::string marker = read_text(dir / ".ready");
  // 24 characters and the newline; the size is checked apart from the text to pin the format byte
  // for byte.
  EXPECT_EQ(marker.size(), 25u);
  EXPECT_EQ(marker, "qor-managed-zip-cache-v2\n");

  // The complete folder answers without the archive.
  fs::remove(archive);
  const ManagedZipImportResult again = extract_zip_to_managed_cache(archive, key);
  ASSERT_TRUE(again.ok) << again.error;
  // Both lists are sorted first, so the test does not depend on the order in which the folder is
  // listed.
  EXPECT_EQ(sorted(again.images), sorted(first.images));
}

// Every entry that can be stored here is, under a name this file system
// takes; the rest are listed with why, on the first extraction and on reuse.
TEST(ManagedImportCache, EveryStorableEntryIsKeptAndTheRestAreNamed) {
  std::string long_stem;
  // Three UTF-8 bytes per character: 86 * 3 = 258, and ".png" makes 262, above the 255 bytes that
  // common Linux file systems allow for one name.
  for (int i = 0; i < 86; ++i) long_stem += "\xE5\x9B\xBE";  // 86 CJK characters, 258 bytes
  const std::string long_name = long_stem + ".png";
  ASSERT_EQ(long_name.size(), 262u);
  ZipFixture f;
  f.entries.push_back(zip_entry(long_name, "long"));
  f.entries.push_back(zip_entry("a:b?c*.png", "marks"));
  f.entries.push_back(zip_entry("a/same.png", "in a"));
  f.entries.push_back(zip_entry("b/same.png", "in b"));
  // The two entries of the same name must both survive: the first keeps its name and the second
  // becomes same~2.png. The same file name under a/ and b/ is no clash.
  f.entries.push_back(zip_entry("same.png", "first"));
  f.entries.push_back(zip_entry("same.png", "second"));
  f.entries.push_back(zip_entry("../evil.png", "escape"));
  // This entry is stored as a plain file, so the next one, which needs x/y as a folder, cannot be
  // stored.
  f.entries.push_back(zip_entry("x/y", "a file where a folder goes"));
  f.entries.push_back(zip_entry("x/y/z.png", "below it"));
  const std::string archive = write_archive(f, "names.zip");
  const std::string key = unique_key("names");
  const ManagedZipImportResult first = extract_zip_to_managed_cache(archive, key);
  ASSERT_TRUE(first.ok) << first.error;
  const fs::path dir = first.extraction_dir;

  std::string shortened;
  // The test does not predict the shortened name. It finds the file by its first character and
  // then checks the length, the extension and the content.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("\xE5\x9B\xBE", 0) == 0) shortened = name;
  }
  ASSERT_FALSE(shortened.empty());
  EXPECT_LE(shortened.size(), 255u);
  EXPECT_TRUE(shortened.ends_with(".png")) << shortened;
  EXPECT_EQ(read_text(dir / shortened), "long");
  EXPECT_EQ(read_text(dir / "a:b?c*.png"), "marks");
  EXPECT_EQ(read_text(dir / "a/same.png"), "in a");
  EXPECT_EQ(read_text(dir / "b/same.png"), "in b");
  EXPECT_EQ(read_text(dir / "same.png"), "first");
  EXPECT_EQ(read_text(dir / "same~2.png"), "second");
  // The shortened name, the one with marks, a/same, b/same, same and same~2 make six; x/y is
  // stored too but has no image extension.
  EXPECT_EQ(first.images.size(), 6u);
  const std::vector<std::string> left_out{"../evil.png (path leaves the archive folder)",
                                          "x/y/z.png (cannot create extraction directories)"};
  // Compared unsorted, so the reasons must come in the order of the archive's entries.
  EXPECT_EQ(first.left_out, left_out);

  const ManagedZipImportResult again = extract_zip_to_managed_cache(archive, key);
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(sorted(again.images), sorted(first.images));
  EXPECT_EQ(again.left_out, left_out);
}

TEST(ManagedImportCache, IncompleteMarkerRebuilds) {
  const std::string archive = write_archive(artwork_archive());
  // The first text lacks the final newline and the second has one too many, so a comparison by
  // prefix or after trimming would wrongly accept one of them.
  for (const std::string bad : {"qor-managed-zip-cache-v2", "qor-managed-zip-cache-v2\n\n", ""}) {
    const std::string key = unique_key("marker");
    ASSERT_TRUE(extract_zip_to_managed_cache(archive, key).ok);
    const fs::path dir = fs::path(managed_import_cache_root()) / managed_zip_cache_dir_name(key);
    write_text(dir / ".ready", bad);
    EXPECT_FALSE(read_managed_cache_marker((dir / ".ready").string()));
    // The stray image shows whether the folder was replaced or merely written over: if it
    // survived, it would also be listed and the image count would be 3 instead of 2.
    write_text(dir / "stray.png", "left from before");
    const ManagedZipImportResult r = extract_zip_to_managed_cache(archive, key);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(fs::exists(dir / "stray.png")) << "rebuilt for marker '" << bad << "'";
    EXPECT_EQ(r.images.size(), 2u);
    EXPECT_TRUE(read_managed_cache_marker((dir / ".ready").string()));
  }
  // A marker that does not exist reads as not ready, just like one with wrong content.
  EXPECT_FALSE(read_managed_cache_marker((test::make_temp_dir("none") / ".ready").string()));
}

TEST(ManagedImportCache, FailuresLeaveNoFolders) {
  const auto dir = test::make_temp_dir("bad");
  test::ZipBytes partial = test::build_zip(artwork_archive());
  // The end record of a ZIP takes at least 22 bytes at the end of the file, so cutting off 7
  // damages it, as in a file that is still being copied.
  partial.resize(partial.size() - 7);
  test::ZipFixtureEntry corrupt = zip_entry("a.png", "png bytes");
  corrupt.crc = 99;
  ZipFixture corrupt_archive = artwork_archive();
  // The entry with the wrong checksum comes after the good ones, so a failure late in the archive
  // must still leave nothing of the earlier entries behind.
  corrupt_archive.entries.push_back(corrupt);
  ZipFixture junk_only;
  junk_only.entries.push_back(zip_entry("__MACOSX/._a.png", "x"));
  junk_only.entries.push_back(zip_entry("folder/", ""));
  struct Case {
    std::string path;
    bool ok, not_ready;
    std::string error;
  };
  // An archive that is cut short or absent is reported as not_ready, while a bad checksum or a
  // wrong file type is a plain failure. No x.rar is ever written, yet its error is not "cannot
  // open ZIP", so the type is judged before the file is opened.
  const Case cases[] = {
      {test::write_bytes_file((dir / "partial.zip").string(), partial), false, true, "EOCD not found"},
      {test::write_zip_fixture((dir / "crc.zip").string(), corrupt_archive), false, false, "ZIP entry CRC mismatch"},
      {(dir / "missing.zip").string(), false, true, "cannot open ZIP"},
      {(dir / "x.rar").string(), false, false, "Not a ZIP archive"},
      {test::write_zip_fixture((dir / "junk.zip").string(), junk_only), true, false, ""},
  };
  for (const Case& c : cases) {
    const std::string key = unique_key("fail");
    const ManagedZipImportResult r = extract_zip_to_managed_cache(c.path, key);
    EXPECT_EQ(r.ok, c.ok) << c.path;
    EXPECT_EQ(r.not_ready, c.not_ready) << c.path;
    EXPECT_EQ(r.error, c.error) << c.path;
    const fs::path cache_dir = fs::path(managed_import_cache_root()) / managed_zip_cache_dir_name(key);
    EXPECT_FALSE(fs::exists(cache_dir.string() + "_tmp")) << c.path;
    // An archive without images is still a success: its folder stays with a valid marker, and only
    // the image list is empty.
    if (c.ok) {
      EXPECT_TRUE(r.images.empty());
      EXPECT_TRUE(read_managed_cache_marker((cache_dir / ".ready").string()));
    } else {
      EXPECT_FALSE(fs::exists(cache_dir)) << c.path;
      EXPECT_TRUE(r.extraction_dir.empty() && r.images.empty()) << c.path;
    }
  }
}

TEST(ManagedImportCache, ImageListingSkipsJunkAndLinks) {
  const auto dir = test::make_temp_dir("list");
  const auto outside = test::make_temp_dir("outside");
  write_text(outside / "elsewhere.png", "x");
  fs::create_directories(dir / "sub" / "__MACOSX");
  write_text(dir / "sub" / "a.psd", "x");
  write_text(dir / "sub" / "__MACOSX" / "b.png", "x");
  write_text(dir / "._c.png", "x");
  write_text(dir / "d.txt", "x");
  // Both links lead to elsewhere.png outside the listed folder. Following the file link or
  // descending into the folder link would add a path to the list expected below.
  fs::create_symlink(outside / "elsewhere.png", dir / "link.png");
  fs::create_directory_symlink(outside, dir / "linked");
  EXPECT_EQ(list_supported_images_recursive(dir.string()), std::vector<std::string>{(dir / "sub" / "a.psd").string()});
  // A missing folder and a path that is a plain file both give an empty list instead of an
  // exception.
  EXPECT_TRUE(list_supported_images_recursive((dir / "none").string()).empty());
  EXPECT_TRUE(list_supported_images_recursive((dir / "d.txt").string()).empty());
}

// Builds folders with a chosen marker state and age under a temporary root, and prunes them with
// the clock fixed at kNow. By default a folder is 3600 seconds old, well past the default limit of
// 60, so a test that leaves both alone sees only the effect of names, markers and key sets.
class ManagedImportPrune : public testing::Test {
 protected:
  static constexpr std::int64_t kNow = 1700000000;
  fs::path root = test::make_temp_dir("prune_root");

  fs::path folder(const std::string& name, bool ready, std::int64_t written = kNow - 3600) {
    const fs::path p = root / name;
    fs::create_directories(p);
    write_text(p / "x.png", "x");
    if (ready) write_text(p / ".ready", "whatever");  // the prune looks only at existence
    // This must come last, because creating files in a folder updates the folder's own
    // modification time.
    set_mtime(p, written);
    return p;
  }

  static void set_mtime(const fs::path& p, std::int64_t seconds) {
    // The file clock may count from another epoch than Unix time, so the seconds have to be
    // converted instead of used directly.
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
  }

  ManagedImportPruneResult prune(const std::vector<HotFolderProcessedSource>& processed,
                                 const std::set<std::string>& protected_keys,
                                 const std::set<std::string>& released_keys, std::int32_t age = 60,
                                 const std::string& which = {}) {
    // An empty path here selects the fixture's root, so a test of an empty root must call the
    // function itself, as NeverThroughLinks does.
    return prune_managed_import_cache_dirs(which.empty() ? root.string() : which, processed, protected_keys,
                                           released_keys, age, [] { return kNow; });
  }
};

TEST_F(ManagedImportPrune, StagingAge) {
  // The limit is inclusive: with 60 seconds, an age of 59 stays and an age of 60 goes.
  const auto young = folder("zip_a_tmp", false, kNow - 59);
  const auto old = folder("zip_b_tmp", false, kNow - 60);
  // For staging the suffix alone decides: neither the missing zip_ prefix nor the marker keeps
  // this folder.
  const auto other = folder("anything_tmp", true, kNow - 600);
  // A key ending in "_tmp" names a folder the prune takes for staging, whatever the key sets say.
  const auto keyed = folder(managed_zip_cache_dir_name("k_tmp"), true, kNow - 61);
  const auto r = prune({}, {"k_tmp"}, {}, 60);
  EXPECT_TRUE(fs::exists(young));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_FALSE(fs::exists(keyed));
  EXPECT_EQ(r.removed_stale_staging, 3);
  EXPECT_EQ(r.removed_cache_dirs, 0);
  EXPECT_EQ(sorted(r.removed_paths), sorted({old.string(), other.string(), keyed.string()}));
  // A negative age counts as 0.
  EXPECT_EQ(prune({}, {}, {}, -5).removed_stale_staging, 1);
  // This folder is 59 seconds old, so it outlived the limit of 60 but not the limit of 0.
  EXPECT_FALSE(fs::exists(young));
}

TEST_F(ManagedImportPrune, KeySets) {
  const std::string k = "/in/a.zip|100|42";  // no signature
  const HotFolderProcessedSource processed{"/in/p.zip", 7, 9, "beef"};
  // The folder of a processed source is found through its version key, so the test has to name it
  // with the same key function.
  const std::string processed_key = make_source_version_key("/in/p.zip", 7, 9, "beef");
  const auto exact = folder(managed_zip_cache_dir_name(k), true);
  // A key without a signature also stands for the folders of the same source that carry one, so
  // protecting K must spare this folder too.
  const auto signed_k = folder(managed_zip_cache_dir_name(k) + "_sig_0123abcd", true);
  const auto bare_prefix = folder(managed_zip_cache_dir_name(k) + "_sig_", true);  // the prefix alone
  const auto unlisted = folder("zip_unlisted", true);
  const auto processed_dir = folder(managed_zip_cache_dir_name(processed_key), true);
  const auto released_dir = folder("zip_released_1", true);
  const auto abandoned = folder("zip_abandoned", false);
  const auto stranger = folder("other", false);
  const auto upper = folder("ZIP_upper", false);

  // K is both protected and released, and protection wins. The folders named after the processed
  // source and after released_1 go although they are ready.
  const auto r = prune({processed, HotFolderProcessedSource{"", 1, 1, ""}}, {k, ""}, {k, "released_1", ""});
  EXPECT_TRUE(fs::exists(exact));
  EXPECT_TRUE(fs::exists(signed_k));
  // A ready folder that no set mentions stays, however old it is; an abandoned one of the same age
  // goes because it has no marker.
  EXPECT_TRUE(fs::exists(unlisted));
  EXPECT_TRUE(fs::exists(stranger));
  // The zip_ prefix is case-sensitive, so this folder and "other" are not taken for cache folders,
  // even without a marker.
  EXPECT_TRUE(fs::exists(upper));
  EXPECT_FALSE(fs::exists(processed_dir));
  EXPECT_FALSE(fs::exists(released_dir));
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(bare_prefix));  // the prefix alone is no folder of K's: ready and in no set
  // The two spared are the folder of K and its signed variant; the three removed are the
  // processed, the released and the abandoned one.
  EXPECT_EQ(r.spared_protected, 2);
  EXPECT_EQ(r.removed_cache_dirs, 3);
  EXPECT_EQ(r.removed_stale_staging, 0);
  EXPECT_EQ(r.removed_paths.size(), 3u);
}

TEST_F(ManagedImportPrune, NeverThroughLinks) {
  const auto elsewhere = test::make_temp_dir("elsewhere");
  const auto kept = elsewhere / "zip_x";
  fs::create_directories(kept);
  write_text(kept / "x.png", "x");
  // An hour old and without a marker, the target would be removed if it were reached as a real
  // folder, so its survival shows that the links stopped the prune.
  set_mtime(kept, kNow - 3600);
  // One link is named like a cache folder whose key x is released below, the other like a staging
  // folder, so both removal paths are tried.
  fs::create_directory_symlink(kept, root / "zip_x");
  fs::create_directory_symlink(kept, root / "zip_y_tmp");
  write_text(root / "zip_file", "a file, not a folder");

  // A linked root: nothing is walked, even though the target is full of prey.
  const auto linked_root = test::make_temp_dir("linked_parent") / "root";
  fs::create_directory_symlink(elsewhere, linked_root);
  const auto r0 = prune({}, {}, {"x"}, 0, linked_root.string());
  EXPECT_EQ(r0.removed_stale_staging + r0.removed_cache_dirs + r0.spared_protected, 0);
  EXPECT_TRUE(r0.removed_paths.empty());
  EXPECT_TRUE(fs::exists(kept / "x.png"));

  // Now the root is real and the links are its entries. They must be neither followed nor removed,
  // and both removal counts stay 0.
  const auto r1 = prune({}, {}, {"x"}, 0);
  EXPECT_EQ(r1.removed_cache_dirs + r1.removed_stale_staging, 0);
  EXPECT_TRUE(fs::exists(kept / "x.png"));
  EXPECT_TRUE(fs::is_symlink(root / "zip_x"));
  EXPECT_TRUE(fs::exists(root / "zip_file"));

  // An empty path, a missing folder and a plain file as root must each end in an empty result
  // instead of an exception.
  for (const std::string& missing : {std::string(), (root / "none").string(), (root / "zip_file").string()}) {
    const auto r = prune_managed_import_cache_dirs(missing, {}, {}, {}, 0);
    EXPECT_TRUE(r.removed_paths.empty()) << missing;
  }
}

// One key extracted by eight threads at once while the cache root is pruned
// over and over: every call must answer ok with the same images, all present
// when it returns. A fresh key each round makes each round build anew.
TEST(ManagedImportCacheConcurrency, OneKeyManyThreadsWithPrunes) {
  ZipFixture f;
  for (int i = 0; i < 24; ++i)
    f.entries.push_back(zip_entry("art/" + std::to_string(i) + ".png", std::string(20000, static_cast<char>('a' + i))));
  const std::string archive = write_archive(f);
  const std::string root = managed_import_cache_root();
  std::atomic<bool> done{false};
  std::atomic<int> prunes{0};
  std::thread pruner([&] {
    // Nothing here is coordinated with the extracting threads, so the code under test must itself
    // keep a prune from taking a folder that is half built.
    while (!done.load()) {
      // Age 0 takes any staging folder and any folder without marker.
      prune_managed_import_cache_dirs(root, {}, {}, {}, 0);
      prunes.fetch_add(1);
    }
  });
  constexpr int kRounds = 10;
  constexpr int kThreads = 8;
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  for (int round = 0; round < kRounds; ++round) {
    const std::string key = unique_key("race");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        const ManagedZipImportResult r = extract_zip_to_managed_cache(archive, key);
        // Only the first problem of a call is kept. The files are looked up after the return
        // because a result can say ok while a prune has already removed what it names.
        std::string problem;
        if (!r.ok) problem = "not ok: " + r.error;
        else if (r.images.size() != f.entries.size()) problem = "images: " + std::to_string(r.images.size());
        for (const auto& image : r.images)
          if (problem.empty() && !fs::exists(image)) problem = "missing " + image;
        if (!problem.empty()) {
          std::lock_guard lock(failures_mutex);
          failures.push_back(problem);
        }
      });
    }
    // The threads use key by reference, so they must be joined before the round ends and key is
    // destroyed.
    for (auto& t : threads) t.join();
  }
  done.store(true);
  pruner.join();
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(failures.empty()) << failures.front();
  // Without at least one finished prune the rounds above would have shown nothing about running
  // both together.
  EXPECT_GT(prunes.load(), 0);
}

}  // namespace
}  // namespace qor
