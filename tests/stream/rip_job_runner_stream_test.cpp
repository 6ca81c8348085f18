/*
 * Runs sheet jobs and single-image jobs through the public entry points on small PNGs made by the
 * fixtures, then judges them by the files left on disk. A sequential run serves as the reference
 * for a parallel one, byte for byte. The other tests cover what happens when two outputs meet: a
 * base already locked by another holder, and a base whose sheet names would land on another
 * design's print file. Parallelism is chosen through process-wide environment variables, so they
 * are set before the run they steer and cleared after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "rip/stream/rip_job_runner.h"
#include "stream_rip_fixtures.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// A null value removes the variable, which is different from setting it to an empty string. The
// last argument of setenv makes it replace a value that is already there.
void set_or_clear(const char* name, const char* value) {
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

// The real sheet run behind the job entry: parallel sheet workers write the
// same bytes as one after another.
TEST(RipJobRunnerStream, ParallelSheetsWriteTheSameFiles) {
  const fs::path dir = test::make_temp_dir("jobrun");
  const std::string a = test::write_item_png(dir, "a.png", 48, 40, 300.0f, 3);
  const std::string b = test::write_item_png(dir, "b.png", 40, 48, 300.0f, 4);
  // The last two numbers are the image size in inches at 300 dpi: 48 / 300 = 0.16 and 40 / 300 =
  // 0.1333. The second image is turned, so its pair is swapped.
  const std::vector<NestingSheet> sheets = {test::one_item_sheet(a, 0.1f, 0.1f, 0.16f, 0.1333f),
                                            test::one_item_sheet(b, 0.2f, 0.0f, 0.1333f, 0.16f)};
  JobSettings job = test::i3200_options(1.0f, false).job;
  job.sheet_width_in = 1.0f;
  const RipSettings settings;
  const IccSettings icc;

  set_or_clear("QOR_RIP_PARALLEL_SHEETS", "off");
  const auto seq = run_sheet_rip_job(sheets, (dir / "seq.prt").string(), settings, icc, {}, job);
  set_or_clear("QOR_RIP_PARALLEL_SHEETS", "1");
  set_or_clear("QOR_RIP_SHEET_THREADS", "2");
  std::vector<std::string> lines;
  RipJobCallbacks callbacks;
  callbacks.log = [&](const std::string& l) { lines.push_back(l); };
  const auto par = run_sheet_rip_job(sheets, (dir / "par").string(), settings, icc, callbacks, job);
  set_or_clear("QOR_RIP_PARALLEL_SHEETS", nullptr);
  set_or_clear("QOR_RIP_SHEET_THREADS", nullptr);

  // The sequential base carries ".prt" and the parallel one has no extension. The suffix goes
  // between stem and extension, so "seq.prt" becomes "seq_S1.prt" and not "seq.prt_S1".
  ASSERT_EQ(seq, (std::vector<std::string>{(dir / "seq_S1.prt").string(), (dir / "seq_S2.prt").string()}));
  ASSERT_EQ(par.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto bytes = test::read_bytes(par[i]);
    // Without this check two empty files would count as equal.
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, test::read_bytes(seq[i]));
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Sheet RIP parallelism: threads=2"), lines.end());
}

TEST(RipJobRunnerStream, SingleImageJob) {
  const fs::path dir = test::make_temp_dir("single");
  const std::string img = test::write_item_png(dir, "one.png", 40, 30, 300.0f, 5);
  JobSettings job = test::i3200_options(0.0f, false).job;
  std::vector<std::string> messages;
  RipJobCallbacks callbacks;
  callbacks.progress = [&](const ProgressInfo& info) { messages.push_back(info.message); };
  const std::string out = (dir / "one.prt").string();
  EXPECT_EQ(run_single_image_rip_job(img, out, RipSettings{}, IccSettings{}, 0.0f, 0.0f, callbacks, job, 1.0f), out);
  EXPECT_FALSE(test::read_bytes(out).empty());
  ASSERT_FALSE(messages.empty());
  // Searching backwards from position 0 can match just at the start, so this is a prefix test: a
  // single image must not get the "Sheet 1/1: " style of message.
  for (const auto& m : messages) EXPECT_EQ(m.rfind("Sheet ", 0), std::string::npos) << m;

  // The single image takes its output base like a sheet job does.
  const ExclusiveFileLock other = lock_rip_output_base(out);
  ASSERT_TRUE(other.held());
  // EXPECT_THROW sees the type alone, so the inner handler compares the text and rethrows for the
  // outer check.
  EXPECT_THROW(
      {
        try {
          run_single_image_rip_job(img, out, RipSettings{}, IccSettings{}, 0.0f, 0.0f, callbacks, job, 1.0f);
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()), "Output '" + out + "' is being written by another RIP job.");
          throw;
        }
      },
      std::runtime_error);
}

// Two designs of one folder, "logo.png" and "logo_S1.png", each ripped beside
// itself under its stem: the second leaves the first one's print file alone,
// and a nest of two sheets on base "logo" would overwrite it, so it stops
// before ripping.
TEST(RipJobRunnerStream, SingleDesignsNamedLikeSheetsKeepEachOthersFiles) {
  const fs::path dir = test::make_temp_dir("stems");
  const std::string logo = test::write_item_png(dir, "logo.png", 40, 30, 300.0f, 5);
  const std::string logo_s1 = test::write_item_png(dir, "logo_S1.png", 30, 40, 300.0f, 6);
  const JobSettings job = test::i3200_options(0.0f, false).job;
  const std::string s1_out = (dir / "logo_S1.prt").string();
  // The design with the sheet-like name goes first, so that its file already exists when "logo" is
  // ripped.
  ASSERT_EQ(run_single_image_rip_job(logo_s1, s1_out, RipSettings{}, IccSettings{}, 0.0f, 0.0f, {}, job, 1.0f),
            s1_out);
  const auto s1_bytes = test::read_bytes(s1_out);
  ASSERT_FALSE(s1_bytes.empty());

  std::vector<std::string> removed;
  RipJobCallbacks callbacks;
  callbacks.removed = [&](const std::string& path) { removed.push_back(path); };
  const std::string logo_out = (dir / "logo.prt").string();
  ASSERT_EQ(run_single_image_rip_job(logo, logo_out, RipSettings{}, IccSettings{}, 0.0f, 0.0f, callbacks, job, 1.0f),
            logo_out);
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(test::read_bytes(s1_out), s1_bytes);

  const std::vector<NestingSheet> sheets = {test::one_item_sheet(logo, 0.1f, 0.1f, 0.1333f, 0.1f),
                                            test::one_item_sheet(logo_s1, 0.1f, 0.1f, 0.1f, 0.1333f)};
  try {
    run_sheet_rip_job(sheets, (dir / "logo").string(), RipSettings{}, IccSettings{}, {}, job);
    // ADD_FAILURE does not leave the test, so the file checks below run even when the job wrongly
    // succeeds.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Output '" + (dir / "logo").string() + "' would overwrite '" + s1_out +
                                         "', a print file of output '" + (dir / "logo_S1").string() +
                                         "'. Choose another output name.");
  }
  // Unchanged bytes and the absence of a second sheet show that the refusal came before output was
  // written.
  EXPECT_EQ(test::read_bytes(s1_out), s1_bytes);
  EXPECT_FALSE(fs::exists(dir / "logo_S2.prt"));
  EXPECT_TRUE(fs::exists(logo_out));
}

}  // namespace
}  // namespace qor
