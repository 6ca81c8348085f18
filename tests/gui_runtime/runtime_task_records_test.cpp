/*
 * Pins the values that default-constructed runtime records carry before any code fills them in.
 * The cases build const objects without arguments and compare their members one by one, sharing no
 * state, so a changed initializer fails here.
 */
#include "gui/runtime/rip_jobs/rip_job_records.h"
#include "gui/runtime/runtime_task_records.h"
#include "gui/runtime/workspace/workspace_task_records.h"

#include <gtest/gtest.h>

namespace {

using namespace qor::gui::runtime;

TEST(RuntimeTaskRecords, FilePreviewMetaStartsAsOneInvalidPageAt96Dpi) {
  const RuntimeFilePreviewMeta meta;
  // Page 0 and a count of 1 already look like a usable page, so valid is what tells an unfilled
  // record apart.
  EXPECT_EQ(meta.page, 0u);
  EXPECT_EQ(meta.page_count, 1u);
  EXPECT_FLOAT_EQ(meta.dpi_x, 96.0f);
  EXPECT_FLOAT_EQ(meta.dpi_y, 96.0f);
  EXPECT_FALSE(meta.valid);
  EXPECT_FALSE(meta.identity.source_backed);
}

TEST(RuntimeTaskRecords, NewRipOutputIsSendableOnly) {
  const RuntimeRipOutputRecord record;
  EXPECT_TRUE(record.sendable);
  EXPECT_FALSE(record.prepared_for_tcp);
  EXPECT_FALSE(record.save_to_folder);
  EXPECT_TRUE(record.output_paths.empty());
}

TEST(RuntimeTaskRecords, TaskDefaults) {
  const RuntimeNestingPreviewTaskRequest request;
  EXPECT_EQ(request.request.max_preview_sheets, 8u);
  EXPECT_FALSE(request.request.grouped);
  EXPECT_TRUE(request.request.sources.empty());
  EXPECT_EQ(request.request.annotations.label_font_family, "Arial");
  EXPECT_FALSE(static_cast<bool>(request.request.cancel));

  const ActiveRipJob job;
  EXPECT_EQ(job.state, -1);
  EXPECT_EQ(job.copies, 1);
  EXPECT_EQ(job.sheets, 1);
  EXPECT_DOUBLE_EQ(job.scale, 1.0);
  EXPECT_FALSE(job.result.valid());

  const PreviewCacheEntry entry;
  EXPECT_EQ(entry.image.format, "ui-preview-bgra");

  const PreviewEffectState effects;
  EXPECT_EQ(effects.hint_revision, 0u);
  // One expectation covers four switches, so a failure says that some effect starts enabled but
  // not which one.
  EXPECT_FALSE(effects.background_removal_enabled || effects.halftone_enabled || effects.knockout_enabled ||
               effects.processed_crop_enabled);

  const RuntimeRipJobRequest rip;
  EXPECT_EQ(rip.endpoint.host, "127.0.0.1");
  EXPECT_EQ(rip.endpoint.port, 9100);
  EXPECT_TRUE(rip.endpoint.safe_transfer_speed);
  const RuntimeRipJobCompletion done;
  // A completion starts out as "ready" with state 1, so code that reports any other end has to set
  // both fields.
  EXPECT_EQ(done.status_text, "ready");
  EXPECT_EQ(done.state, 1);

  const AiPackDownloadPlan plan;
  EXPECT_EQ(plan.source_label, "primary");
  EXPECT_EQ(plan.fallback_label, "rf_fallback");

  const PrintExpCaptureOptions capture;
  EXPECT_FALSE(capture.enabled);
  EXPECT_EQ(capture.attempts, 8);
  // With one delay after each attempt, 8 times 250 ms comes to 2 seconds of waiting.
  EXPECT_EQ(capture.attempt_delay_ms, 250);
  EXPECT_EQ(capture.max_candidates, 40u);
}

}  // namespace
