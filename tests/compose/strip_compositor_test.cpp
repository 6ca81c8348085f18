/*
 * Checks how rows of a sheet are composed into one byte plane per output channel, and the caching
 * and thread planning behind that. A test gives a StripCompositor a sheet and, where needed, ICC
 * settings, then calls compose_strip with a start row and a row count; items touching those rows
 * are loaded, turned into inks and drawn. Decoded images and prepared rasters stay cached between
 * calls until their rows are released or the sheet is replaced. Thread planning reads environment
 * variables, which the tests set through scoped guards.
 */
#include "compose_fixtures.h"

#include "rip/compose/compose_env.h"
#include "rip/compose/item_workers.h"
#include "rip/compose/row_chunk.h"
#include "platform/usable_cores.h"
#include "support/log_capture.h"
#include "support/icc_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qor {
namespace {

using C = OutputChannelCode;

std::string dir_path(const char* hint) { return test::make_temp_dir(hint).string(); }

// Planes are stored row by row without padding. The row counts from the top of the strip, not of
// the sheet, so for a strip that starts at row 4, row 0 here is sheet row 4.
std::uint8_t at(const ComposedStrip& s, std::size_t plane, std::uint32_t x, std::uint32_t row) {
  return s.planes[plane][static_cast<std::size_t>(row) * s.width + x];
}

// Counts warnings only; the same text logged at another level is left out.
std::size_t count_warnings_containing(const test::LogCapture& log, const std::string& text) {
  std::size_t n = 0;
  for (const auto& e : log.entries()) {
    if (e.level == LogLevel::warn && e.message.find(text) != std::string::npos) ++n;
  }
  return n;
}

TEST(StripCompositor, RedItemsGiveInkAndWhitePlanes) {
  const std::string dir = dir_path("red");
  const std::string opaque = test::solid_png(dir + "/red.png", 10, 10, 255, 0, 0);
  const std::string half = test::write_item_png(dir + "/half.png", 10, 10, true,
                                                [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
                                                  p[0] = 255;
                                                  p[1] = p[2] = 0;
                                                  // The left half of the image has alpha 128 and the
                                                  // right half alpha 0, while the colour is the same
                                                  // red throughout. A difference between the halves in
                                                  // the planes can therefore come only from alpha.
                                                  p[3] = x < 5 ? 128 : 0;
                                                });
  // The config gives a strip 20 dots wide at 20 dots per inch, so a placement of 0.5 in covers 10
  // dots and the second item starts at column 10.
  StripCompositor comp(test::small_config(1.0f, 20));
  comp.set_sheet(test::sheet_of({test::place(opaque, 0.0f, 0.0f, 0.5f, 0.5f), test::place(half, 0.5f, 0.0f, 0.5f, 0.5f)}));
  const ComposedStrip s = comp.compose_strip(0, 20);
  ASSERT_EQ(s.width, 20u);
  ASSERT_EQ(s.channel_codes, (std::vector<C>{C::C, C::M, C::Y, C::K, C::W}));
  const std::uint8_t opaque_px[5] = {0, 255, 255, 0, 255};
  // Coverage scales the inks: red is full M and Y, and alpha 128 brings both to 128. The white
  // plane carries the coverage itself. Column 12 is column 2 of the second image, column 17 its
  // transparent column 7.
  const std::uint8_t half_px[5] = {0, 128, 128, 0, 128};
  for (std::size_t p = 0; p < 5; ++p) {
    EXPECT_EQ(at(s, p, 2, 2), opaque_px[p]) << p;
    EXPECT_EQ(at(s, p, 12, 3), half_px[p]) << p;
    EXPECT_EQ(at(s, p, 17, 3), 0) << p;  // alpha 0 writes nothing
    EXPECT_EQ(at(s, p, 2, 15), 0) << p;  // no item there
  }
  // The mask stays 0 for an image that brings no white channel of its own, even though the white
  // plane is 255 at this dot.
  EXPECT_EQ(s.white_source_mask[2 * 20 + 2], 0);
}

TEST(StripCompositor, SheetWithoutItemsIsBlankAndUnderbaseFree) {
  StripCompositorConfig c = test::small_config(1.0f, 20);
  c.white_ink_limit_enabled = true;
  StripCompositor comp(c);
  // At 60 in the item starts at row 1200, below the strip, so its file is not opened and the path
  // that does not exist causes no error.
  comp.set_sheet(test::sheet_of({test::place("/nowhere.png", 0.0f, 60.0f, 0.5f, 0.5f)}));
  // A row count of 0 does not give an empty strip: the compositor picks the height itself, 1024
  // rows here.
  const ComposedStrip s = comp.compose_strip(0, 0);
  EXPECT_EQ(s.height, 1024u);
  for (const auto& p : s.planes) EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](std::uint8_t v) { return v == 0; }));
  // The white ink limit is on, yet with no item in the rows no copy of the white plane from before
  // the underbase is kept.
  EXPECT_TRUE(s.pre_underbase_white.empty());
}

TEST(StripCompositor, MissingSourceFailsTheSheetNamingTheItem) {
  const std::string dir = dir_path("missing");
  const std::string good = test::solid_png(dir + "/ok.png", 4, 4, 0, 0, 255);
  const std::string gone = dir + "/gone.png";
  StripCompositor comp(test::small_config(1.0f, 20));
  comp.set_sheet(test::sheet_of({test::place(good, 0.0f, 0.0f, 0.2f, 0.2f), test::place(gone, 0.5f, 0.0f, 0.2f, 0.2f)}));
  test::LogCapture log;
  try {
    (void)comp.compose_strip(0, 20);
    FAIL() << "a sheet with an unreadable item must not compose";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    // Items are counted from 1 in the message, so index 1 is reported as item 2. The readable
    // first item does not save the strip: one failed source fails the whole call.
    EXPECT_NE(what.find("item 2"), std::string::npos) << what;
    EXPECT_NE(what.find(gone), std::string::npos) << what;
  }
  bool logged = false;
  for (const auto& e : log.entries()) {
    // A match at position 0 makes this a prefix test; the reason after the last colon comes from
    // the decoder and is not pinned.
    logged |= e.level == LogLevel::error && e.message.rfind("StripCompositor: cannot open: " + gone + ": ", 0) == 0;
  }
  EXPECT_TRUE(logged);
}

TEST(StripCompositor, IccEnabledWithoutOutputProfileFailsClosed) {
  const std::string dir = dir_path("iccempty");
  const std::string png = test::solid_png(dir + "/a.png", 4, 4, 10, 20, 30);
  StripCompositor comp(test::small_config(1.0f, 20));
  comp.set_sheet(test::sheet_of({test::place(png, 0.0f, 0.0f, 0.2f, 0.2f)}));
  IccSettings icc;
  icc.enabled = true;
  // The settings are accepted without an error here; the empty output profile is reported when a
  // strip is composed, instead of falling back to an unmanaged conversion.
  comp.set_icc_settings(icc);
  test::LogCapture log;
  try {
    (void)comp.compose_strip(0, 20);
    FAIL() << "expected the fail-closed error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ICC/profile conversion failed: ICC is enabled but output profile is empty");
  }
  bool logged = false;
  for (const auto& e : log.entries()) {
    logged |= e.level == LogLevel::error &&
              e.message == "StripCompositor: ICC/profile fail-closed: ICC is enabled but output profile is empty";
  }
  EXPECT_TRUE(logged);
  try {
    // An empty reason is replaced by a general one, so the message does not end at the colon.
    comp.fail_closed_icc_error("");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ICC/profile conversion failed: unknown ICC/profile error");
  }
}

TEST(StripCompositor, IccConversionUsesTheOutputProfileAndItsExtraChannel) {
  const std::string dir = dir_path("icc");
  const std::string profile = dir + "/out5.icc";
  test::write_output_profile(profile, 5);
  const std::string png = test::solid_png(dir + "/a.png", 8, 8, 200, 40, 90);
  StripCompositorConfig c = test::small_config(1.0f, 20);
  // The profile has five outputs: four process inks and one extra. The map names Spot1 for the
  // extra one, which is plane 5 here because white sits at plane 4. The profile's channel order
  // and the plane order therefore differ from index 4 on.
  c.channel_codes = {C::C, C::M, C::Y, C::K, C::W, C::Spot1};
  c.channel_count = 6;
  StripCompositor comp(c);
  comp.set_sheet(test::sheet_of({test::place(png, 0.0f, 0.0f, 0.4f, 0.4f)}));
  IccSettings icc;
  icc.enabled = true;
  icc.output_profile = profile;
  icc.output_profile_extra_channel_map = {"Spot1"};
  comp.set_icc_settings(icc);
  const ComposedStrip s = comp.compose_strip(0, 20);

  // A converter set up on its own with the same settings gives the expected bytes, so the test
  // does not depend on the numbers in the profile.
  IccConverter direct;
  std::string error;
  ASSERT_TRUE(direct.init_rgb_to_output(icc, &error)) << error;
  ASSERT_EQ(direct.output_channels, 5);
  const std::uint8_t rgb[3] = {200, 40, 90};
  std::uint8_t out[5] = {};
  ASSERT_TRUE(direct.transform(rgb, out, 1));
  for (std::size_t p = 0; p < 4; ++p) EXPECT_EQ(at(s, p, 3, 3), out[p]) << p;
  // White does not come from the profile: the item is opaque, so the plane is full.
  EXPECT_EQ(at(s, 4, 3, 3), 255);
  // Output 4 of the profile must arrive in plane 5, where the map sends it, and not in the white
  // plane that shares its index.
  EXPECT_EQ(at(s, 5, 3, 3), out[4]);
  ItemIccTransforms slot;
  ASSERT_TRUE(comp.init_rgb_to_cmyk_transform(&slot, &error));
  EXPECT_EQ(comp.rgb_output_channel_count(&slot), 5u);
}

TEST(StripCompositor, TransformSetUpFailureIsRememberedUntilSettingsChange) {
  const std::string dir = dir_path("iccbad");
  const std::string bogus = dir + "/bogus.icc";
  test::write_item_png(bogus, 1, 1, false, [](std::uint32_t, std::uint32_t, std::uint8_t*) {});  // not a profile
  StripCompositor comp(test::small_config(1.0f, 20));
  IccSettings icc;
  icc.enabled = true;
  icc.output_profile = bogus;
  test::LogCapture log;
  // Applying the settings already reads the profile for its density limit. A file that cannot be
  // read as a profile costs one warning and leaves the limit at 0; it does not throw.
  comp.set_icc_settings(icc);
  EXPECT_EQ(count_warnings_containing(log, "ICC profile color-density max unavailable: "), 1u);
  EXPECT_EQ(comp.output_tac(), 0.0f);
  ItemIccTransforms slot;
  std::string first;
  std::string second;
  EXPECT_FALSE(comp.init_rgb_to_cmyk_transform(&slot, &first));
  EXPECT_FALSE(first.empty());
  // The flag is set on failure too, so a slot that has failed once is told apart from one that has
  // not been tried.
  EXPECT_TRUE(slot.rgb_attempted);
  EXPECT_FALSE(comp.init_rgb_to_cmyk_transform(&slot, &second));
  EXPECT_EQ(first, second);
  std::string cmyk_error;
  // The CMYK side needs an input profile as well. Without one it is turned down before an attempt
  // is made, so the attempted flag stays false and is not confused with a failed set-up.
  EXPECT_FALSE(comp.init_cmyk_to_cmyk_transform(&slot, &cmyk_error));
  EXPECT_EQ(cmyk_error, "ICC disabled or CMYK/output profile is empty");
  EXPECT_FALSE(slot.cmyk_attempted);

  const std::string profile = dir + "/good.icc";
  test::write_output_profile(profile, 4);
  icc.output_profile = profile;
  comp.set_icc_settings(icc);
  // A new slot is used after the settings change, because the old one still holds the failure from
  // the bogus profile.
  ItemIccTransforms fresh;
  EXPECT_TRUE(comp.init_rgb_to_cmyk_transform(&fresh, &first));
  EXPECT_TRUE(comp.init_rgb_to_cmyk_transform(nullptr, &first));  // shared transforms
  EXPECT_EQ(comp.rgb_output_channel_count(nullptr), 4u);

  icc.enabled = false;
  comp.set_icc_settings(icc);
  // This slot was set up successfully a moment ago, yet the call fails: the current settings are
  // checked before what the slot holds.
  EXPECT_FALSE(comp.init_rgb_to_cmyk_transform(&fresh, &first));
  EXPECT_EQ(first, "ICC disabled or output profile is empty");
}

TEST(StripCompositor, SheetOrderRowsAndCaches) {
  const std::string dir = dir_path("order");
  std::vector<NestingPlacement> placements;
  for (int i = 0; i < 33; ++i) {
    const std::string png = test::solid_png(dir + "/i" + std::to_string(i) + ".png", 2, 2, 0, 0, 0);
    // Each item is 2 dots high, so item i covers rows 2i and 2i + 1, and the last one ends at row
    // 65.
    placements.push_back(test::place(png, 0.0f, 0.1f * static_cast<float>(i), 0.1f, 0.1f));
  }
  // Two items at one y: ordered by bottom, then index; returned in sheet order.
  placements[5].y = 0.0f;
  placements[5].height = 0.05f;
  StripCompositor comp(test::small_config(1.0f, 20));
  comp.set_sheet(test::sheet_of(placements));
  // The arguments are a first row and a row count. Item 5 is now one dot high and covers row 0
  // only, so it appears for rows 0 and 1 but not for rows 1 and 2, where item 1 comes in instead.
  EXPECT_EQ(comp.items_in_rows(0, 2), (std::vector<std::size_t>{0, 5}));
  EXPECT_EQ(comp.items_in_rows(1, 2), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(comp.items_in_rows(1000, 10), std::vector<std::size_t>{});

  comp.set_profiling(true);
  comp.reset_stats();
  (void)comp.compose_strip(0, 70);
  // The 33 designs are one more than the decoded image cache holds, so one has been dropped. The
  // prepared rasters have a larger limit and are all still there.
  EXPECT_EQ(comp.cached_image_count(), 32u);
  EXPECT_EQ(comp.cached_prepared_count(), 33u);
  const StripComposeStats stats = comp.stats_snapshot();
  EXPECT_EQ(stats.compose_calls, 1u);
  EXPECT_EQ(stats.items_seen, 33u);
  EXPECT_EQ(stats.full_load_items, 33u);
  EXPECT_GT(stats.pixels_written, 0u);
  comp.set_profiling(false);
  (void)comp.compose_strip(0, 70);
  // With profiling off a call leaves the counters as they were, so the count is still the one from
  // the profiled call.
  EXPECT_EQ(comp.stats_snapshot().compose_calls, 1u);

  // A new sheet empties the caches, even when it has no items.
  comp.set_sheet(test::sheet_of({}));
  EXPECT_EQ(comp.cached_image_count(), 0u);
  EXPECT_EQ(comp.cached_source_count(), 0u);
  EXPECT_EQ(comp.cached_prepared_count(), 0u);
}

TEST(StripCompositor, ComposingIntoAUsedStripGivesWhatAFreshOneGets) {
  const std::string dir = dir_path("reuse");
  const std::string red = test::solid_png(dir + "/red.png", 10, 10, 255, 0, 0);
  StripCompositor comp(test::small_config(1.0f, 20));
  comp.set_sheet(test::sheet_of({test::place(red, 0.2f, 0.3f, 0.5f, 0.5f)}));
  // The strip covers sheet rows 4 to 15 while the item starts at row 6, column 4. Rows and columns
  // around the item stay blank, which is where stale bytes would show.
  const ComposedStrip fresh = comp.compose_strip(4, 12);

  // A used strip of another size, with stale bytes everywhere.
  ComposedStrip used;
  // Seven planes of 600 bytes do not fit a strip that needs five planes of 240. Both the number of
  // planes and their size have to be corrected, and each dot that no item covers has to be
  // cleared.
  used.planes.assign(7, std::vector<std::uint8_t>(20 * 30, 0xAB));
  used.white_source_mask.assign(20 * 30, 0xCD);
  used.pre_underbase_white.assign(20 * 30, 0xEF);
  const ComposedStrip reused = comp.compose_strip(4, 12, std::move(used));
  EXPECT_EQ(reused.y0, 4u);
  EXPECT_EQ(reused.height, 12u);
  EXPECT_EQ(reused.channel_codes, fresh.channel_codes);
  EXPECT_EQ(reused.planes, fresh.planes);
  EXPECT_EQ(reused.white_source_mask, fresh.white_source_mask);
  EXPECT_EQ(reused.pre_underbase_white, fresh.pre_underbase_white);
}

TEST(StripCompositor, ReleasingRowsKeepsOnlyWhatTheRowsAboveUse) {
  const std::string dir = dir_path("release");
  std::vector<NestingPlacement> placements;
  for (int i = 0; i < 10; ++i) {
    // The pattern differs by seed, so a raster taken from the wrong cache entry would change the
    // planes compared below.
    const std::string png = test::pattern_png(dir + "/r" + std::to_string(i) + ".png", 4, 4, static_cast<std::uint32_t>(i));
    placements.push_back(test::place(png, 0.0f, 0.1f * static_cast<float>(i), 0.1f, 0.1f));  // rows 2i .. 2i + 1
  }
  placements.push_back(test::place(placements[1].source_path, 0.5f, 0.9f, 0.1f, 0.1f));  // r1 again, rows 18, 19
  StripCompositor comp(test::small_config(1.0f, 20));
  comp.set_sheet(test::sheet_of(placements));
  const ComposedStrip before = comp.compose_strip(0, 20);
  // Eleven placements give ten rasters: the two placements of r1 have the same source and size and
  // share one.
  ASSERT_EQ(comp.cached_prepared_count(), 10u);

  // Bottom up, as the stream run goes: rows 10 and below are done.
  comp.release_rows_from(10);
  EXPECT_EQ(comp.cached_prepared_count(), 5u);  // r0 .. r4
  EXPECT_EQ(comp.cached_image_count(), 5u);
  comp.release_rows_from(4);
  EXPECT_EQ(comp.cached_prepared_count(), 2u);  // r0, r1 (r1 is still placed at rows 2, 3)
  // What was let go is made again on demand, with the same result.
  const ComposedStrip again = comp.compose_strip(0, 20);
  EXPECT_EQ(again.planes, before.planes);
  comp.release_rows_from(0);
  EXPECT_EQ(comp.cached_prepared_count(), 0u);
  EXPECT_EQ(comp.cached_image_count(), 0u);
  EXPECT_EQ(comp.cached_source_count(), 0u);
}

TEST(StripCompositor, PreparedRasterCacheKeepsSixtyFour) {
  const std::string dir = dir_path("prep");
  std::vector<NestingPlacement> placements;
  for (int i = 0; i < 65; ++i) {
    const std::string png = test::solid_png(dir + "/p" + std::to_string(i) + ".png", 2, 2, 9, 9, 9);
    // Each item is a single dot, laid out 20 to a row. The last one, index 64, falls at column 64
    // % 20 = 4 of row 64 / 20 = 3.
    placements.push_back(test::place(png, 0.05f * static_cast<float>(i % 20), 0.05f * static_cast<float>(i / 20),
                                     0.05f, 0.05f));
  }
  StripCompositor comp(test::small_config(1.0f, 20));
  comp.set_sheet(test::sheet_of(placements));
  const ComposedStrip s = comp.compose_strip(0, 20);
  EXPECT_EQ(comp.cached_prepared_count(), 64u);
  // The dots of the first item stay in the strip after its raster leaves the cache: 255 - 9 = 246
  // in the black plane.
  EXPECT_EQ(at(s, 3, 0, 0), 246);  // K of (9, 9, 9)
  EXPECT_EQ(at(s, 3, 4, 3), 246);  // the 65th item, prepared after the first was evicted
}

// Item workers drawing copies of one design at once share one decode and
// one render: callers that find the key being made wait for it, a failure
// reaches them all, and the key is made afresh by the next caller.
TEST(StripCompositor, ConcurrentCallersOfOneKeyMakeItOnce) {
  StripCompositor comp(test::small_config(1.0f, 20));
  using Value = std::shared_ptr<const int>;
  StripCompositor::OrderedCache<Value> cache;
  StripCompositor::PendingMap<Value> pending;
  std::atomic<int> makes{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const int callers = 6;
  // Holds the test back until all six callers have started, so that none begins after the value
  // has been released. A caller that is still late finds the finished value in the cache, which
  // also keeps the count at 1.
  std::latch arrived(callers);
  auto make = [&] {
    ++makes;
    // The wait has a limit so that a broken test reports a failure after 30 seconds instead of
    // hanging.
    EXPECT_EQ(released.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return std::make_shared<const int>(7);
  };
  // Declared after the cache, the latch and the other locals the tasks refer to. A future from
  // std::async waits for its task when destroyed, so the tasks end before those locals go away.
  std::vector<std::future<Value>> got;
  for (int i = 0; i < callers; ++i) {
    got.push_back(std::async(std::launch::async, [&] {
      arrived.count_down();
      return comp.cached_once(cache, pending, "k", 4, make);
    }));
  }
  arrived.wait();
  release.set_value();
  const Value first = got[0].get();
  // Compares pointers, not numbers: the callers must share one object, and an equal copy would not
  // do.
  for (int i = 1; i < callers; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)].get(), first);
  EXPECT_EQ(makes.load(), 1);
  EXPECT_EQ(*first, 7);

  auto fail = []() -> Value { throw std::runtime_error("decode failed"); };
  EXPECT_THROW(comp.cached_once(cache, pending, "bad", 4, fail), std::runtime_error);
  // The entry must be gone after a failure. If it stayed, the next caller of "bad" would be handed
  // the old error instead of running its own make function.
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(*comp.cached_once(cache, pending, "bad", 4, [] { return std::make_shared<const int>(3); }), 3);
  // An empty result is handed out, not kept.
  EXPECT_EQ(comp.cached_once(cache, pending, "none", 4, [] { return Value{}; }), nullptr);
  EXPECT_EQ(cache.map.count("none"), 0u);
}

TEST(StripCompositor, SourceIdentityAndPreparedKeys) {
  const std::string dir = dir_path("keys");
  const std::string missing = dir + "/none.png";
  const SourceCacheIdentity m = source_cache_identity(missing, 0);
  EXPECT_FALSE(m.use_cache);
  // The path is written with its length in front, so a separator inside a path cannot be mistaken
  // for the start of the next field. A missing file still gets a key but must not be cached, since
  // it may appear later.
  EXPECT_EQ(m.key, "path=" + std::to_string(missing.size()) + ":" + missing + "|page_index=0|missing=1:1|");

  const std::string png = test::solid_png(dir + "/a.png", 2, 2, 1, 2, 3);
  const SourceCacheIdentity a = source_cache_identity(png, 0);
  // Two spellings of one file must give the same key, or the image would be decoded and held
  // twice.
  const SourceCacheIdentity b = source_cache_identity(dir + "/./a.png", 0);
  EXPECT_TRUE(a.use_cache);
  EXPECT_EQ(a.key, b.key);
  EXPECT_NE(a.key.find("|size="), std::string::npos);
  EXPECT_NE(a.key.find("|fast_sig="), std::string::npos);

  StripCompositorConfig c = test::small_config(1.0f, 20);
  StripCompositor comp(c);
  NestingPlacement p = test::place(png, 0, 0, 1, 1);
  // The angle enters the key in whole thousandths of a degree, rounded: 0.0004 gives 0 and 0.0006
  // gives 1. Angles closer than that share one raster.
  p.rotation_deg = 0.0004;
  const std::string k0 = comp.prepared_raster_key(p, a, 10, 20);
  // The key lists what shapes the raster: size in dots, angle, plane order, ICC settings,
  // resampling and crop. A setting that changes the raster but is left out of the key would let a
  // stale raster be drawn.
  EXPECT_NE(k0.find("|w=10|h=20|rotdeg=0|planes=C,M,Y,K,W|icc=0|rgb=|cmyk=|out=|out_extra=|intent=1|bpc=1|"
                    "force_cmyk_icc_fail=0|cr=smooth|crll=0|wr=hard|crop_req=0,0,0,0"),
            std::string::npos)
      << k0;
  p.rotation_deg = 0.0006;
  EXPECT_NE(comp.prepared_raster_key(p, a, 10, 20).find("|rotdeg=1|"), std::string::npos);
  c.color_resampling = 1;
  StripCompositor hard(c);
  EXPECT_NE(hard.prepared_raster_key(p, a, 10, 20).find("|cr=hard|"), std::string::npos);
}

TEST(StripCompositor, ChunkPlanning) {
  // The remainder goes to the first chunks: 1000 = 3 * 333 + 1, so one chunk gets 334 rows.
  EXPECT_EQ(compose_detail::split_rows(1000, 3), (std::vector<std::uint32_t>{334, 333, 333}));
  EXPECT_EQ(compose_detail::split_rows(5, 5), (std::vector<std::uint32_t>{1, 1, 1, 1, 1}));
  {
    test::ScopedEnv mode(kEnvParallelComposeItems, nullptr);
    test::ScopedEnv threads(kEnvComposeThreads, "4");
    // 127 rows are one too few however wide the strip is. From 128 rows on the area decides: 128 *
    // 16384 = 2097152 dots is just enough, and one column less is not.
    EXPECT_EQ(compose_detail::plan_row_chunk_count(127, 100000), 1u);
    EXPECT_EQ(compose_detail::plan_row_chunk_count(128, 16384), 4u);
    EXPECT_EQ(compose_detail::plan_row_chunk_count(128, 16383), 1u);
  }
  {
    test::ScopedEnv mode(kEnvParallelComposeItems, "force");
    test::ScopedEnv threads(kEnvComposeThreads, "40");
    // Forcing drops the area limit, so a width of 1 is enough, but 40 threads are still cut to 16
    // chunks. A strip without columns stays in one piece.
    EXPECT_EQ(compose_detail::plan_row_chunk_count(128, 1), 16u);
    EXPECT_EQ(compose_detail::plan_row_chunk_count(128, 0), 1u);
  }
  test::ScopedEnv mode(kEnvParallelComposeItems, "disable");
  EXPECT_EQ(compose_detail::plan_row_chunk_count(5000, 16384), 1u);
}

// The items of a strip go to workers only when their clipped rectangles are
// disjoint, none is a 2048 x 2048 giant, and (in auto) they cover enough dots;
// a fault here changes speed, never bytes, so it is pinned here.
TEST(StripCompositor, ItemWorkerPlanning) {
  using compose_detail::ItemBox;
  // Items in a row, 10 dots apart, on a 100000-dot strip of rows [0, 4096).
  const auto row_of = [](std::size_t count, std::int64_t w, std::int64_t h, std::int64_t gap = 10) {
    std::vector<ItemBox> boxes;
    // A box holds the placement index, then x, y, width and height in dots. A negative gap makes
    // neighbours overlap.
    for (std::size_t i = 0; i < count; ++i) boxes.push_back({i, static_cast<std::int64_t>(i) * (w + gap), 0, w, h});
    return boxes;
  };
  struct Case {
    const char* name;
    const char* mode;  // the parallel-items switch; null: unset (auto)
    const char* threads;
    std::vector<ItemBox> boxes;
    std::uint32_t workers;
    // A count of 0 marks a strip given up before its rectangles are collected. Elsewhere the
    // rectangles are counted even if the plan ends up with one worker.
    std::size_t rects;
  };
  const std::vector<Case> cases = {
      {"auto, 4 x 100 x 100 dots is too little work", nullptr, "4", row_of(4, 100, 100), 1, 4},
      {"force, the same items on min(t, n) workers", "force", "4", row_of(4, 100, 100), 4, 4},
      {"force, fewer threads than items", "force", "3", row_of(4, 100, 100), 3, 4},
      {"force, one thread is sequential", "force", "1", row_of(4, 100, 100), 1, 4},
      {"disable", "disable", "4", row_of(4, 800, 800), 1, 4},
      {"auto, 524288 dots of area is enough", nullptr, "8", row_of(2, 512, 512), 2, 2},
      {"auto, 524287 dots is not", nullptr, "8", {{0, 0, 0, 512, 512}, {1, 600, 0, 511, 513}}, 1, 2},
      {"a 2048 x 2048 item makes the strip sequential", "force", "4", row_of(2, 2048, 2048), 1, 0},
      {"a 2047 x 2048 item does not", "force", "4", row_of(2, 2047, 2048), 2, 2},
      {"items touching edge to edge do not overlap", "force", "4", row_of(3, 100, 100, 0), 3, 3},
      {"items sharing one dot compose in order", "force", "4", row_of(3, 100, 100, -1), 1, 3},
      {"one item alone", "force", "4", row_of(1, 1000, 1000), 1, 1},
      {"an item outside the strip's rows gets no rectangle", "force", "4",
       {{0, 0, 0, 100, 100}, {1, 200, 5000, 100, 100}}, 1, 1},
      {"an item left of the sheet's columns gets none", "force", "4", {{0, -300, 0, 100, 100}, {1, 0, 0, 100, 100}}, 1, 1},
      {"an overlap outside the strip does not count", "force", "4",
       {{0, 0, 4000, 100, 200}, {1, 0, 4100, 100, 100}, {2, 200, 0, 100, 100}}, 2, 2},
      {"at most 16 workers", "force", "40", row_of(20, 100, 100), 16, 20},
  };
  for (const Case& c : cases) {
    // An environment variable outlives the iteration, so the guard is made anew for each case and
    // puts the old values back at its end.
    test::ScopedEnv env{{kEnvParallelComposeItems, c.mode}, {kEnvComposeThreads, c.threads}};
    const compose_detail::ItemWorkerPlan plan = compose_detail::plan_item_workers(c.boxes, 0, 4096, 100000);
    EXPECT_EQ(plan.workers, c.workers) << c.name;
    EXPECT_EQ(plan.rects.size(), c.rects) << c.name;
  }
  {
    // Without a thread count: the usable cores, at least 2, at most 12.
    test::ScopedEnv env{{kEnvParallelComposeItems, "force"}, {kEnvComposeThreads, nullptr}};
    // Twenty items are more than the upper limit of 12, so the item count cannot be what bounds
    // the result here.
    const std::uint32_t expected = std::clamp<std::uint32_t>(std::max(usable_core_count(), 1u), 2, 12);
    EXPECT_EQ(compose_detail::plan_item_workers(row_of(20, 100, 100), 0, 4096, 100000).workers, expected);
  }
  {
    // Rectangles are clipped to the strip: rows [1000, 1100) and the sheet's 150 columns.
    test::ScopedEnv env{{kEnvParallelComposeItems, "force"}, {kEnvComposeThreads, "4"}};
    // The first box spans columns -20 to 80 and rows 900 to 1300, and is cut to 0 to 80 and 1000
    // to 1100. The second loses its columns from 150 on. The end values are exclusive, and the
    // placement index stays with its rectangle.
    const auto plan = compose_detail::plan_item_workers({{3, -20, 900, 100, 400}, {7, 100, 1050, 100, 10}}, 1000, 1100, 150);
    ASSERT_EQ(plan.rects.size(), 2u);
    EXPECT_EQ(plan.rects[0].placement, 3u);
    EXPECT_EQ((std::vector<std::int64_t>{plan.rects[0].x0, plan.rects[0].y0, plan.rects[0].x1, plan.rects[0].y1}),
              (std::vector<std::int64_t>{0, 1000, 80, 1100}));
    EXPECT_EQ((std::vector<std::int64_t>{plan.rects[1].x0, plan.rects[1].y0, plan.rects[1].x1, plan.rects[1].y1}),
              (std::vector<std::int64_t>{100, 1050, 150, 1060}));
  }
  // Workers take contiguous runs in sheet order that cover every item once.
  for (const auto& [n, k] : std::vector<std::pair<std::size_t, std::uint32_t>>{{4, 4}, {7, 3}, {20, 16}, {5, 2}}) {
    std::size_t next = 0;
    for (std::uint32_t j = 0; j < k; ++j) {
      const auto [first, last] = compose_detail::item_worker_range(j, n, k);
      // Each run must start where the one before ended. A gap would leave an item undrawn, and an
      // overlap would draw it twice, from two threads.
      EXPECT_EQ(first, next) << n << " on " << k;
      // No worker gets fewer than n / k items, so none is idle while there are at least as many
      // items as workers.
      EXPECT_GE(last, first + n / k) << n << " on " << k;
      next = last;
    }
    EXPECT_EQ(next, n) << n << " on " << k;
  }
  // Seven items on three workers are cut at 2 and 4 into runs of 2, 2 and 3. The extra item goes
  // to the last run here, unlike split_rows, which gives it to the first.
  EXPECT_EQ(compose_detail::item_worker_range(1, 7, 3), (std::pair<std::size_t, std::size_t>{2, 4}));
}

TEST(StripCompositor, ChannelMapsAndLayouts) {
  const std::vector<ImageChannel> channels = {{ImageChannelRole::cyan, "C", 0},  {ImageChannelRole::magenta, "M", 1},
                                              {ImageChannelRole::yellow, "Y", 2}, {ImageChannelRole::black, "K", 3},
                                              {ImageChannelRole::spot, "S1", 4}, {ImageChannelRole::white, "W", 5}};
  // The result holds, for each output plane, the index of the source channel that feeds it, or -1.
  // The only spot channel goes to the first spot plane in the list, Spot2, so Spot1 after it gets
  // nothing.
  EXPECT_EQ(map_item_channels(channels, {C::K, C::C, C::W, C::Spot2, C::Spot1, C::Off}),
            (std::vector<int>{3, 0, 5, 4, -1, -1}));
  EXPECT_EQ(standard_plane_layout({C::C, C::M, C::Y, C::K, C::W}, false), 2);
  EXPECT_EQ(standard_plane_layout({C::K, C::C, C::M, C::Y, C::W}, false), 1);
  EXPECT_EQ(standard_plane_layout({C::C, C::M, C::Y, C::K, C::W}, true), 0);
  IccSettings icc;
  // Entries of this list start at profile output 4, after the four process inks. The empty name
  // and W both stay at -1, although a white plane exists, and Spot1 at output 6 is sent to plane
  // 5.
  icc.output_profile_extra_channel_map = {"", "W", "Spot1"};
  EXPECT_EQ(plan_icc_output_map(icc, {C::C, C::M, C::Y, C::K, C::W, C::Spot1}, 7),
            (IccOutputMap{-1, -1, -1, -1, -1, -1, 5}));
  EXPECT_EQ(plan_icc_output_map(icc, {C::C, C::M, C::Y, C::K, C::W}, 3), (IccOutputMap{-1, -1, -1, -1}));
  EXPECT_STREQ(source_kind_name(ImageSourceKind::tiff), "TIFF");
  EXPECT_STREQ(source_kind_name(ImageSourceKind::unknown), "Unknown");
}

TEST(StripCompositor, CmykTiffWithWhiteWithoutInputProfileIsWrittenUnconverted) {
  const std::string dir = dir_path("cmyk");
  const std::string profile = dir + "/out.icc";
  test::write_output_profile(profile, 4);
  test::TiffFixture f;
  f.width = 4;
  f.height = 4;
  f.samples_per_pixel = 5;
  // Photometric value 5 marks the samples as separated inks, and the ink names tell that the fifth
  // is white.
  f.photometric = 5;
  f.ink_names = {"Cyan", "Magenta", "Yellow", "Black", "White"};
  f.pixels.clear();
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t px[5] = {10, 20, 30, 40, 55};  // white sample 55: coverage 200
    f.pixels.insert(f.pixels.end(), px, px + 5);
  }
  const std::string tif = dir + "/cmyk.tif";
  test::write_tiff_fixture(tif, f);
  StripCompositor comp(test::small_config(1.0f, 20));
  comp.set_sheet(test::sheet_of({test::place(tif, 0.0f, 0.0f, 0.2f, 0.2f)}));
  IccSettings icc;
  icc.enabled = true;
  // Only the output profile is set. Without an input profile for CMYK the ink values pass through
  // unchanged, and the missing profile is no error for such an item.
  icc.output_profile = profile;
  comp.set_icc_settings(icc);
  const ComposedStrip s = comp.compose_strip(0, 20);
  const std::uint8_t expected[5] = {10, 20, 30, 40, 200};
  for (std::size_t p = 0; p < 5; ++p) EXPECT_EQ(at(s, p, 1, 1), expected[p]) << p;
  // The item brings its own white channel, so the mask marks the dot at row 1, column 1. For the
  // RGB items in the first test the mask stays 0.
  EXPECT_EQ(s.white_source_mask[20 + 1], 255);
}

// A 2048 x 2048 TIFF is read by row bands, strip by strip; its top half,
// cropped, composes as a TIFF of that half alone (2048 x 1024, below the
// large-source size) loaded whole. The full-load strip is 2048 x 1024 dots,
// enough to be cut into row chunks on threads; the bands are not.
TEST(StripCompositor, LowMemoryAndFullLoadTiffsGiveTheSamePlanes) {
  const std::string dir = dir_path("bigtiff");
  test::TiffFixture f;
  f.width = 2048;
  f.height = 2048;
  f.samples_per_pixel = 4;
  f.extra_samples = {2};  // unassociated alpha
  f.rows_per_strip = 64;
  f.pixels.resize(2048ull * 2048 * 4);
  for (std::size_t i = 0; i < 2048ull * 2048; ++i) {
    const std::size_t x = i % 2048;
    const std::size_t y = i / 2048;
    f.pixels[i * 4 + 0] = static_cast<std::uint8_t>(x * 3 + y);
    f.pixels[i * 4 + 1] = static_cast<std::uint8_t>(y * 5);
    f.pixels[i * 4 + 2] = static_cast<std::uint8_t>(x ^ y);
    // Alpha takes the values 0, 127 and 254 in 64-dot squares, so clear, half covered and nearly
    // opaque areas meet within each band and across band edges.
    f.pixels[i * 4 + 3] = static_cast<std::uint8_t>(((x / 64 + y / 64) % 3) * 127);
  }
  const std::string big = dir + "/big.tif";
  test::write_tiff_fixture(big, f);
  f.height = 1024;
  // Pixels are stored row by row, so shrinking the buffer keeps exactly the top 1024 rows. The
  // large file has to be written before this.
  f.pixels.resize(2048ull * 1024 * 4);
  const std::string small = dir + "/small.tif";
  test::write_tiff_fixture(small, f);

  StripCompositorConfig c = test::small_config(1.0f, 2048);
  StripCompositor low(c);
  // At 2048 dots per inch, 1.0 by 0.5 in is 2048 by 1024 dots, one dot for each source pixel in
  // both cases. No resampling can hide or cause a difference.
  NestingPlacement cropped = test::place(big, 0.0f, 0.0f, 1.0f, 0.5f);
  cropped.crop = {0, 0, 2048, 1024};
  low.set_sheet(test::sheet_of({cropped}));
  low.set_profiling(true);
  StripCompositor full(c);
  full.set_sheet(test::sheet_of({test::place(small, 0.0f, 0.0f, 1.0f, 0.5f)}));
  full.set_profiling(true);

  // Bands of 350 rows cut 1024 rows into 350, 350 and 324. The edges do not fall on the file's
  // 64-row strips, so a strip can be needed by two bands. The three bands are also the three
  // low-memory items counted below.
  const auto low_planes = test::compose_rows(low, 1024, 350);
  const auto full_planes = test::compose_rows(full, 1024, 1024);
  // Compared inside EXPECT_TRUE so that a mismatch does not print millions of bytes.
  EXPECT_TRUE(low_planes == full_planes);
  EXPECT_EQ(low.stats_snapshot().lowmem_items, 3u);
  EXPECT_EQ(low.stats_snapshot().full_load_items, 0u);
  EXPECT_EQ(full.stats_snapshot().lowmem_items, 0u);
  EXPECT_EQ(full.stats_snapshot().full_load_items, 1u);
}

}  // namespace
}  // namespace qor
