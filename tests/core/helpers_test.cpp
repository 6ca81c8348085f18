/*
 * Exercises the small helpers for ASCII text, file sizes and removal, paths, elapsed time, number
 * texts and aspect-preserving fits. Most checks sit at the edges: empty or missing files, instants
 * in the future, values outside float's range. The file test works in a temporary directory, and
 * its steps depend on one another, because the removals act on files whose sizes were measured
 * before.
 */
#include "core/ascii_text.h"
#include "core/file_paths.h"
#include "core/format_text.h"
#include "core/numbers.h"
#include "core/stopwatch.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace qor {
namespace {

namespace fs = std::filesystem;

TEST(Helpers, TrimAndLower) {
  EXPECT_EQ(trim_ascii_whitespace("\tabc\r"), "abc");
  EXPECT_EQ(trim_ascii_whitespace("   "), "");
  EXPECT_EQ(trim_ascii_whitespace(" \v\f\na b\n"), "a b");
  EXPECT_EQ(trim_ascii_whitespace("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space stays
  EXPECT_EQ(to_lower_ascii("ABC xyz 09-_[@]"), "abc xyz 09-_[@]");
  EXPECT_EQ(to_lower_ascii("\xD0\x96\xC3\x89"), "\xD0\x96\xC3\x89");  // non-ASCII capitals keep their case
}

TEST(Helpers, FileSizesAndRemoval) {
  const fs::path dir = test::make_temp_dir("sizes");
  const std::string a = (dir / "a").string();
  std::ofstream(a) << "12345";
  fs::create_symlink(a, dir / "link");
  fs::create_directory(dir / "empty");
  fs::create_directory(dir / "full");
  std::ofstream(dir / "full" / "x") << "x";

  EXPECT_EQ(file_size_or_zero(a), 5u);
  EXPECT_EQ(file_size_or_zero((dir / "link").string()), 5u);
  EXPECT_EQ(file_size_or_zero(""), 0u);
  EXPECT_EQ(file_size_or_zero((dir / "missing").string()), 0u);
  // A directory counts as zero, just like a missing file or an empty path.
  EXPECT_EQ(file_size_or_zero(dir.string()), 0u);
  // A path listed twice is counted twice: 5 + 0 + 5 + 0 = 10.
  EXPECT_EQ(total_file_size({a, "", a, (dir / "missing").string()}), 10u);
  EXPECT_EQ(total_file_size({}), 0u);

  // Entries that cannot be removed do not stop the rest. The empty directory goes, but the full
  // one stays with its content, as removal does not recurse.
  remove_listed_files({(dir / "link").string(), "", (dir / "missing").string(), (dir / "empty").string(),
                       (dir / "full").string()});
  EXPECT_TRUE(fs::exists(a));  // the link went, not its target
  // symlink_status looks at the link itself; a plain exists would follow it to the target, which
  // is still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_FALSE(fs::exists(dir / "empty"));
  EXPECT_TRUE(fs::exists(dir / "full" / "x"));
  remove_listed_files({a});
  EXPECT_FALSE(fs::exists(a));
}

TEST(Helpers, PathTexts) {
  struct Case {
    const char* path;
    const char* name;
  };
  // A trailing slash means an empty name, and a backslash is an ordinary character here.
  for (const Case& c : {Case{"/a/b/c.png", "c.png"}, Case{"c.png", "c.png"}, Case{"/a/b/", ""}, Case{"/", ""},
                        Case{"", ""}, Case{"dir\\file.txt", "dir\\file.txt"}}) {
    EXPECT_EQ(file_name_utf8(c.path), c.name) << c.path;
  }

  EXPECT_EQ(normalize_path_text(""), "");
  EXPECT_EQ(normalize_path_text("/a//b/./c/../d"), "/a/b/d");
  EXPECT_EQ(normalize_path_text("/x/.."), "/");
  // A relative path is anchored at the working directory, and "sub/dir" need not exist for its
  // ".." to be resolved.
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(normalize_path_text("sub/dir/../f.txt"), cwd + "/sub/f.txt");
}

TEST(Helpers, Stopwatch) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_GE(elapsed_ms_since(now - std::chrono::milliseconds(1500)), 1500);
  // An hour ahead gives about -3,600,000 ms; the bound leaves one second for the time that passes
  // before the call.
  EXPECT_LE(elapsed_ms_since(now + std::chrono::hours(1)), -3'599'000);
  // Unsigned statistics never wrap round to a huge count.
  EXPECT_GE(whole_ms_since(now - std::chrono::milliseconds(1500)), 1500u);
  EXPECT_EQ(whole_ms_since(now + std::chrono::hours(1)), 0u);
  EXPECT_GE(elapsed_ns_since(now - std::chrono::milliseconds(2)), 2'000'000);
  EXPECT_LE(elapsed_ns_since(now + std::chrono::seconds(1)), -999'000'000);
}

TEST(Helpers, PositiveFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  // As floats, 1e-300 would become zero and 1e39 infinity, so these values catch a narrowing
  // conversion.
  for (const double v : {1.0, 1e-300, 1e300, 1e39, static_cast<double>(std::numeric_limits<float>::denorm_min())}) {
    EXPECT_TRUE(positive_finite(v)) << v;  // beyond float's range too: no narrowing on the way
  }
  for (const double v : {0.0, -0.0, -1e-300, -1.0, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(positive_finite(v)) << v;
  }
  EXPECT_TRUE(positive_finite(0.5f));
  EXPECT_FALSE(positive_finite(std::numeric_limits<float>::infinity()));
}

TEST(Helpers, NumberTexts) {
  EXPECT_EQ(format_megabytes(0), "0.0 MB");
  EXPECT_EQ(format_megabytes(1572864), "1.5 MB");
  // 1,048,575 bytes is one short of 1,048,576 and rounds up to 1.0 at one decimal.
  EXPECT_EQ(format_megabytes(1048575), "1.0 MB");
  EXPECT_EQ(format_megabytes(52'428'800), "50.0 MB");
  EXPECT_EQ(format_hex_uppercase(0), "0x0");
  EXPECT_EQ(format_hex_uppercase(11), "0xB");
  EXPECT_EQ(format_hex_uppercase(0xC0000005u), "0xC0000005");
  EXPECT_EQ(format_hex_uppercase(UINT64_MAX), "0xFFFFFFFFFFFFFFFF");
  EXPECT_EQ(format_wide_uint32(0), u"0");
  EXPECT_EQ(format_wide_uint32(4294967295u), u"4294967295");
}

TEST(Helpers, FitSizeKeepAspect) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float sw, sh, bw, bh, w, h;
  };
  // The smaller of the two ratios wins: 200x100 in 50x50 allows 0.25 and 0.5, giving 50x25. A
  // small source is enlarged, as 3x3 becomes 10x10. In the last row the width would shrink to
  // about 5e-60, below what a float can hold, and then both sides are zero.
  for (const Case& c : {Case{200, 100, 50, 50, 50, 25}, Case{100, 200, 50, 50, 25, 50}, Case{200, 100, 50, 0, 0, 0},
                        Case{3, 3, 10, 20, 10, 10}, Case{-1, 1, 5, 5, 0, 0}, Case{1, 1, inf, 5, 0, 0},
                        Case{nan, 1, 5, 5, 0, 0}, Case{1e-30f, 1e30f, 5, 5, 0, 0}}) {
    const auto [w, h] = fit_size_keep_aspect(c.sw, c.sh, c.bw, c.bh);
    EXPECT_FLOAT_EQ(w, c.w) << c.sw << "x" << c.sh << " in " << c.bw << "x" << c.bh;
    EXPECT_FLOAT_EQ(h, c.h) << c.sw << "x" << c.sh << " in " << c.bw << "x" << c.bh;
    // These bounds are exact, whereas EXPECT_FLOAT_EQ above would let a side exceed the box by a
    // few rounding steps.
    EXPECT_LE(w, c.bw);
    EXPECT_LE(h, c.bh);
  }
  // Rounding never pushes the height past the box.
  for (float bh = 1; bh < 500; bh += 7.3f) {
    // The height is the limit until bh reaches about 428.6, where 7/3 of it passes 1000; after
    // that the width is, so the loop covers both cases.
    const auto [w, h] = fit_size_keep_aspect(7, 3, 1000, bh);
    EXPECT_LE(h, bh);
    EXPECT_LE(w, 1000.0f);
  }
}

}  // namespace
}  // namespace qor
