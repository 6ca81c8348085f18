/*
 * Tests how three settings sections, image processing, rip performance and sheet annotations, are
 * read from JSON, normalized and written back. Each reader takes a document, a record to update
 * and an optional error string, and the performance functions also take a hardware thread count.
 * Two kinds of bad input are kept apart: some values are quietly corrected and the read succeeds,
 * others are refused with a message naming the full key. After a refused read the record must
 * equal its earlier state. Round trips through the writer and reader show that the written form
 * loses nothing.
 */
#include "settings/image_processing_settings.h"
#include "settings/rip_performance_settings.h"
#include "settings/sheet_annotation_settings.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qor {
namespace {

using json = nlohmann::json;

// An empty object counts as valid input and changes nothing, since absent keys keep the value
// already in the record.
TEST(ImageProcessingSettings, EmptyObjectKeepsDefaultsAndForcedFlags) {
  ImageProcessingSettings s;
  std::string error;
  ASSERT_TRUE(read_image_processing_json(json::object(), s, &error));
  EXPECT_EQ(s, ImageProcessingSettings{});
  // These values are accepted but do not survive: the preview flag returns to true, knockout to
  // false and the wave phase to 0, while a timeout of 0 is raised to 1.
  ASSERT_TRUE(read_image_processing_json(
      json::parse(R"({"ai_upscale_preview_enabled":false,"color_knockout_enabled":true,
                      "halftone_wave_phase_degrees":90,"ai_upscale_timeout_seconds":0})"),
      s, &error));
  EXPECT_TRUE(s.ai_upscale_preview_enabled);
  EXPECT_FALSE(s.color_knockout_enabled);
  EXPECT_EQ(s.halftone_wave_phase_degrees, 0.0f);
  EXPECT_EQ(s.ai_upscale_timeout_seconds, 1u);
}

TEST(ImageProcessingSettings, TokensAndDevice) {
  struct Case {
    const char* doc;
    AiUpscaleDevice device;
    HalftonePattern pattern;
  };
  // The gpu choice holds only together with a usable id: id 2 keeps it, id -1 falls back to
  // auto_select, and so does the accepted token cpu. The pattern tokens bayer8 and floyd_steinberg
  // are aliases for grid_dots and noise.
  const Case cases[] = {
      {R"({"ai_upscale_device":"cpu"})", AiUpscaleDevice::auto_select, HalftonePattern::grid},
      {R"({"ai_upscale_device":"gpu","ai_upscale_gpu_id":-1})", AiUpscaleDevice::auto_select, HalftonePattern::grid},
      {R"({"ai_upscale_device":"gpu","ai_upscale_gpu_id":2})", AiUpscaleDevice::gpu, HalftonePattern::grid},
      {R"({"halftone_pattern":"bayer8"})", AiUpscaleDevice::auto_select, HalftonePattern::grid_dots},
      {R"({"halftone_pattern":"floyd_steinberg"})", AiUpscaleDevice::auto_select, HalftonePattern::noise},
  };
  // ASSERT_TRUE returns from the enclosing function. The lambda, called on the spot, limits that
  // to one case, so the remaining cases and the checks below still run.
  for (const Case& c : cases) [&] {
    ImageProcessingSettings s;
    ASSERT_TRUE(read_image_processing_json(json::parse(c.doc), s, nullptr)) << c.doc;
    EXPECT_EQ(s.ai_upscale_device, c.device) << c.doc;
    EXPECT_EQ(s.halftone_pattern, c.pattern) << c.doc;
  }();
  ImageProcessingSettings s;
  s.halftone_pattern = HalftonePattern::noise;
  EXPECT_EQ(write_image_processing_json(s)["halftone_pattern"], "noise");
  // Numbers cast to the enum are mapped to a known pattern: 3 becomes lines, and 20 is written as
  // grid. The writer thus never emits a token for the raw 20.
  s.halftone_pattern = static_cast<HalftonePattern>(3);
  EXPECT_EQ(normalize_image_processing_settings(s).halftone_pattern, HalftonePattern::lines);
  s.halftone_pattern = static_cast<HalftonePattern>(20);
  EXPECT_EQ(write_image_processing_json(s)["halftone_pattern"], "grid");
}

TEST(ImageProcessingSettings, Failures) {
  struct Case {
    const char* doc;
    const char* message;
  };
  // Tokens in this section are case sensitive, so GPU and Grid are refused. A timeout can fail in
  // three ways with three messages: 3601 is over the maximum, -5 is negative, and 12.5 is not an
  // integer.
  const Case cases[] = {
      {R"({"ai_upscale_device":"GPU"})", "image_processing.ai_upscale_device must be auto, gpu, or cpu."},
      {R"({"halftone_pattern":"Grid"})", "image_processing.halftone_pattern is invalid."},
      {R"({"preview_background_mode":"black"})",
       "image_processing.preview_background_mode must be checkerboard or solid."},
      {R"({"ai_upscale_timeout_seconds":3601})", "image_processing.ai_upscale_timeout_seconds exceeds maximum 3600."},
      {R"({"ai_upscale_timeout_seconds":-5})", "image_processing.ai_upscale_timeout_seconds must be non-negative."},
      {R"({"ai_upscale_timeout_seconds":12.5})",
       "image_processing.ai_upscale_timeout_seconds must be a non-negative integer."},
      {R"({"halftone_wave_length_px":150})",
       "image_processing.halftone_wave_length_px must be finite and in range 200..2000."},
      {R"({"transparency_threshold_pct":100.5})",
       "image_processing.transparency_threshold_pct must be finite and in range 0..100."},
      {R"({"halftone_angle_degrees":181})",
       "image_processing.halftone_angle_degrees must be finite and in range -180..180."},
      {R"([])", "image_processing must be an object."},
  };
  for (const Case& c : cases) {
    ImageProcessingSettings s;
    s.auto_crop_enabled = true;
    // The copy is taken after auto_crop_enabled is set, so the comparison is with the record as it
    // was handed in and not with a default one.
    const ImageProcessingSettings before = s;
    std::string error;
    // A good key before the bad one must not leak into the record.
    json doc = json::parse(c.doc);
    // The array case has no keys, and indexing it by a string would throw.
    if (doc.is_object()) doc["halftone_cell_px"] = 64;
    EXPECT_FALSE(read_image_processing_json(doc, s, &error)) << c.doc;
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(s, before);
  }
}

TEST(ImageProcessingSettings, ColoursAndNormalisation) {
  // All three spellings name one colour: 161 * 65536 + 178 * 256 + 195 is 10597059, or 0xA1B2C3.
  // The writer settles on lower-case hex with a leading #.
  for (const char* doc : {R"({"knockout_color_rgb":"#A1B2C3"})", R"({"knockout_color_rgb":"a1b2c3"})",
                          R"({"knockout_color_rgb":10597059})"}) {
    ImageProcessingSettings s;
    ASSERT_TRUE(read_image_processing_json(json::parse(doc), s, nullptr));
    EXPECT_EQ(s.knockout_color_rgb, 0xA1B2C3u);
    EXPECT_EQ(write_image_processing_json(s)["knockout_color_rgb"], "#a1b2c3");
  }
  ImageProcessingSettings s;
  // Infinity is replaced by 11 and not clamped to the upper bound, which would give 100.
  s.transparency_threshold_pct = std::numeric_limits<float>::infinity();
  // Only the low 24 bits are colour, so the top byte is dropped and 0xFF000001 becomes 1.
  s.preview_background_color_rgb = 0xFF000001u;
  const ImageProcessingSettings n = normalize_image_processing_settings(s);
  EXPECT_EQ(n.transparency_threshold_pct, 11.0f);
  EXPECT_EQ(n.preview_background_color_rgb, 1u);
  const json w = write_image_processing_json(ImageProcessingSettings{});
  // The number of keys is fixed here, so a field added to the writer needs this count changed too.
  EXPECT_EQ(w.size(), 25u);
  EXPECT_EQ(w["preview_background_color_rgb"], "#111820");
  EXPECT_EQ(w["knockout_color_rgb"], "#000000");
  ImageProcessingSettings back;
  ASSERT_TRUE(read_image_processing_json(w, back, nullptr));
  EXPECT_EQ(back, ImageProcessingSettings{});
}

// Performance tokens are matched loosely: case, hyphens and surrounding blanks do not matter, and
// " Synthetic-Small " is reduced to syntheticsmall. Unknown text such as maybe gives auto_select
// and no error. The name functions then return the spelling with underscores.
TEST(RipPerformanceSettings, Tokens) {
  EXPECT_EQ(parse_parallel_mode("Manual"), ParallelMode::manual);
  EXPECT_EQ(parse_parallel_mode("USER"), ParallelMode::manual);
  EXPECT_EQ(parse_parallel_mode("automatic"), ParallelMode::auto_select);
  EXPECT_EQ(parse_tri_state("Force"), TriState::enabled);
  EXPECT_EQ(parse_tri_state("OFF"), TriState::disabled);
  EXPECT_EQ(parse_tri_state("en-abled"), TriState::enabled);
  EXPECT_EQ(parse_tri_state("maybe"), TriState::auto_select);
  EXPECT_EQ(normalize_perf_token(" Synthetic-Small "), "syntheticsmall");
  EXPECT_EQ(autotune_workload_name("Synthetic-Large"), "synthetic_large");
  EXPECT_EQ(autotune_workload_name("synthetic mix"), "synthetic_mix");
  EXPECT_EQ(autotune_workload_name("Custom"), "custom");
  EXPECT_EQ(autotune_preset_name("QUICK"), "quick");
  EXPECT_EQ(autotune_preset_name("smoke-test"), "smoke");
}

TEST(RipPerformanceSettings, CountsAgainstHardwareThreads) {
  RipPerformanceSettings s;
  std::string error;
  // The last argument passes 8 hardware threads, so the result does not depend on the machine
  // running the test. The counts are lowered, not refused: 16 sheet threads become 8, 6 channel
  // threads become 5, 100 row threads become 64 and 6 jobs become 4.
  ASSERT_TRUE(read_rip_performance_json(json::parse(R"({"sheet_threads":16,"row_threads":100,
      "channel_threads":6,"max_concurrent_jobs":6,"parallel_rows":"Force"})"), s, &error, 8));
  EXPECT_EQ(s.sheet_threads, 8u);
  EXPECT_EQ(s.channel_threads, 5u);
  EXPECT_EQ(s.row_threads, 64u);
  EXPECT_EQ(s.max_concurrent_jobs, 4u);
  EXPECT_EQ(s.parallel_rows, TriState::enabled);
  RipPerformanceSettings six;
  six.max_concurrent_jobs = 6;
  // The job limits seen here match half the thread count, rounded down: 2 and 3 threads allow 1
  // job, 8 allow 4, and 16 would allow 8, which leaves the requested 6 alone.
  EXPECT_EQ(normalize_rip_performance_settings(six, 2).max_concurrent_jobs, 1u);
  EXPECT_EQ(normalize_rip_performance_settings(six, 3).max_concurrent_jobs, 1u);
  EXPECT_EQ(normalize_rip_performance_settings(six, 16).max_concurrent_jobs, 6u);
  // Zero is kept and not raised to 1, so it stays distinct from a limit of one job.
  six.max_concurrent_jobs = 0;
  EXPECT_EQ(normalize_rip_performance_settings(six, 2).max_concurrent_jobs, 0u);
  const json w = write_rip_performance_json(s, 8);
  EXPECT_EQ(w["parallel_rows"], "enabled");
  RipPerformanceSettings back;
  // The record was already normalized for 8 threads, so reading it back with the same count
  // changes nothing.
  ASSERT_TRUE(read_rip_performance_json(w, back, &error, 8));
  EXPECT_EQ(back, s);
}

TEST(RipPerformanceSettings, Failures) {
  struct Case {
    const char* doc;
    const char* message;
  };
  // The reader has its own hard limits ahead of the lowering to the thread count: 16 sheet threads
  // are reduced, but 1025 is an error. Keys in nested objects are reported with their whole path.
  const Case cases[] = {
      {R"({"sheet_threads":1025})", "rip_performance.sheet_threads exceeds maximum 1024."},
      {R"({"sheet_threads":-1})", "rip_performance.sheet_threads must be non-negative."},
      {R"({"sheet_threads":2.5})", "rip_performance.sheet_threads must be a non-negative integer."},
      {R"({"mode":3})", "rip_performance.mode must be a string."},
      {R"({"autotune":5})", "rip_performance.autotune must be an object."},
      {R"({"autotune_inputs":[]})", "rip_performance.autotune_inputs must be an object."},
      {R"({"autotune_inputs":{"qty":1001}})", "rip_performance.autotune_inputs.qty exceeds maximum 1000."},
      {R"({"autotune":{"case":1}})", "rip_performance.autotune.case must be a string."},
      {R"("x")", "rip_performance must be an object."},
  };
  for (const Case& c : cases) {
    RipPerformanceSettings s;
    std::string error;
    EXPECT_FALSE(read_rip_performance_json(json::parse(c.doc), s, &error, 8)) << c.doc;
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(s, RipPerformanceSettings{});
  }
  RipPerformanceSettings s;
  s.autotune.machine = "m1";
  // An empty nested object leaves its fields alone, so the machine name m1 stays. A quantity of 0
  // is raised to 1.
  ASSERT_TRUE(read_rip_performance_json(json::parse(R"({"autotune":{},"autotune_inputs":{"qty":0}})"), s, nullptr, 8));
  EXPECT_EQ(s.autotune.machine, "m1");
  EXPECT_EQ(s.autotune_inputs.qty, 1u);
}

TEST(SheetAnnotationSettings, ReadRules) {
  EXPECT_EQ(normalize_label_placement("Above"), "top");
  EXPECT_EQ(normalize_label_placement("TOP+BOTTOM"), "both");
  EXPECT_EQ(normalize_label_placement("Top_Bottom"), "both");
  EXPECT_EQ(normalize_label_placement("left"), "bottom");
  // Case is ignored but blanks are not trimmed, so "top " is unknown text and falls back to
  // bottom.
  EXPECT_EQ(normalize_label_placement("top "), "bottom");

  SheetAnnotationSettings s;
  ASSERT_TRUE(read_sheet_annotations_json(json::object(), s, nullptr));
  EXPECT_EQ(s, SheetAnnotationSettings{});

  // When both colour keys are present label_color_rgb wins. Font sizes given in percent are turned
  // into inches on a base of 23: 2 percent is 0.46 in and 10 percent is 2.3 in.
  ASSERT_TRUE(read_sheet_annotations_json(
      json::parse(R"({"sheet_label_color_rgb":"#010203","label_color_rgb":"#0a0b0c",
                      "label_font_family":"  Liberation Sans \t","item_label_font_pct_of_sheet":2,
                      "sheet_label_font_pct_of_sheet":10,"item_label_placement":"Above"})"),
      s, nullptr));
  EXPECT_EQ(s.label_color_rgb, 0x0A0B0Cu);
  EXPECT_EQ(s.label_font_family, "Liberation Sans");
  EXPECT_NEAR(s.item_label_font_height_in, 0.46f, 1e-6);
  EXPECT_NEAR(s.sheet_label_font_height_in, 2.3f, 1e-6);
  EXPECT_EQ(s.item_label_placement, "top");

  s = {};
  // A height in inches takes precedence over the percentage; 2 percent alone would have given
  // 0.46.
  ASSERT_TRUE(read_sheet_annotations_json(
      json::parse(R"({"item_label_font_height_in":0.5,"item_label_font_pct_of_sheet":2})"), s, nullptr));
  EXPECT_EQ(s.item_label_font_height_in, 0.5f);
  // A name of blanks only is trimmed to an empty string and still stored, replacing the earlier
  // value.
  ASSERT_TRUE(read_sheet_annotations_json(json::parse(R"({"label_font_family":"   "})"), s, nullptr));
  EXPECT_EQ(s.label_font_family, "");
}

TEST(SheetAnnotationSettings, FailuresAndWriter) {
  struct Case {
    const char* doc;
    const char* message;
  };
  // The first case shows that the percentage is range-checked even when the height would override
  // it.
  const Case cases[] = {
      {R"({"item_label_font_height_in":0.5,"item_label_font_pct_of_sheet":0.05})",
       "sheet_annotations.item_label_font_pct_of_sheet must be finite and in range 0.1..10."},
      {R"({"item_label_font_height_in":0})",
       "sheet_annotations.item_label_font_height_in must be finite and in range 0.01..10."},
      {R"({"label_edge_margin_in":10.5})", "sheet_annotations.label_edge_margin_in must be finite and in range 0..10."},
      {R"({"label_color_rgb":"red"})", "sheet_annotations.label_color_rgb must be an RGB color like #112233."},
      {R"(5)", "sheet_annotations must be an object."},
  };
  for (const Case& c : cases) {
    SheetAnnotationSettings s;
    std::string error;
    EXPECT_FALSE(read_sheet_annotations_json(json::parse(c.doc), s, &error)) << c.doc;
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(s, SheetAnnotationSettings{});
  }
  SheetAnnotationSettings s;
  // The writer normalizes too, so above goes out as top. The original record must be changed to
  // top before the final comparison, because the writer does not modify it.
  s.item_label_placement = "above";
  const json w = write_sheet_annotations_json(s);
  EXPECT_EQ(w.size(), 18u);
  EXPECT_EQ(w["item_label_placement"], "top");
  EXPECT_EQ(w["label_color_rgb"], "#0e1218");
  EXPECT_FALSE(w.contains("sheet_label_color_rgb"));
  // The float nearest 0.2 is widened to double before printing, which brings out these extra
  // digits. Reading them back gives the same float.
  EXPECT_EQ(w["item_label_offset_in"].dump(), "0.20000000298023224");
  SheetAnnotationSettings back;
  ASSERT_TRUE(read_sheet_annotations_json(w, back, nullptr));
  s.item_label_placement = "top";
  EXPECT_EQ(back, s);
}

}  // namespace
}  // namespace qor
