// The linearization wizard's chart print: ids, colour management off, output
// paths by target, the status lines, registered outputs and sends, the
// completion message and the failures.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "rip_jobs_fixture.h"

#include "gui/runtime/rip_jobs/wizard_chart_output.h"
#include "gui/runtime/rip_jobs/wizard_print.h"
#include "gui/runtime/runtime_folders.h"
#include "support/png_fixtures.h"

#include <regex>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// Charts a.png, b.png and c.png of 60 x 30 px at 300 dpi, stand-in runners
// that report 130 % and write a small print file (or fail for one chart),
// and the printer send held by the stand-in delivery.
class WizardPrintTest : public RuntimeServiceTest {
 protected:
  // Order matters here: the base set-up runs first, then the gated TCP delivery is installed, and
  // only then is the service built, so it never exists without that delivery in place. The output
  // folder is moved under the test's own directory, which the path checks below compare against.
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    rt::RuntimeSeams seams;
    seams.tcp_delivery = gated_delivery(send_gate);
    rt::install_runtime_seams(std::move(seams));
    service = std::make_unique<RuntimeUnderTest>();
    service->settings().update_rip_settings([&](RipSettings& s) {
      s.custom_output_folder_enabled = true;
      s.custom_output_folder_path = out_.string();
    });
    for (const char* name : {"a", "b", "c"}) {
      PngFixture png;
      png.width = 60;
      png.height = 30;
      png.data = noise_rgba(60, 30, 2);
      // PNG stores resolution in pixels per metre: 11811 x 0.0254 is just under 300 dpi, so a
      // chart 60 px wide measures 0.2 in, the item width checked later.
      png.phys = PngPhys{11811, 11811, 1};
      const std::string path = (dir_ / (std::string(name) + ".png")).string();
      write_png_fixture(path, png);
      charts.push_back(path);
    }
    rt::RipJobRunners runners;
    runners.single = [this](const std::string& source, const std::string& output, const RipSettings&,
                            const IccSettings& icc, float, float, const RipJobCallbacks& callbacks,
                            const std::optional<JobSettings>&, float) {
      {
        // The chart is recorded before the failure check, so a chart that fails still shows up in
        // the list of those attempted. The lock is dropped before the progress callback is called.
        std::lock_guard lock(mutex);
        ripped.push_back(source);
        icc_enabled.push_back(icc.enabled);
      }
      if (source == fail_for) throw std::runtime_error("cannot read chart");
      // 130 lies above the valid range on purpose: the status lines must still show no more than
      // 100%.
      if (callbacks.progress) callbacks.progress(ProgressInfo{1, 1, 130.0f, "Writing"});
      // A real file is written because the tests look for every reported output on disk.
      write_text(output, "PRT");
      return output;
    };
    rt::install_rip_job_runners(runners);
  }
  void TearDown() override {
    // The service is destroyed while the base fixture and this fixture's members, which the runner
    // reaches through its captured pointer, are still there.
    service.reset();
    RuntimeServiceTest::TearDown();
  }
  bool print(const std::string& suffix, const std::vector<std::string>& paths) {
    // Cleared for each call, so the first and second entries belong to the current print even when
    // one test prints twice.
    status.clear();
    return run_linearization_wizard_print(
        *service, paths, service->settings().rip_settings(), load_job_settings(service->settings().rip_settings()),
        suffix, [this](const std::string& line) { status.push_back(line); }, outputs, message, error);
  }

  // Must stay declared before out_, whose initializer is built from it; members are initialized in
  // declaration order.
  fs::path dir_ = make_temp_dir("wizard_print");
  fs::path out_ = dir_ / "out";
  std::shared_ptr<StandInGate> send_gate = std::make_shared<StandInGate>();
  std::unique_ptr<RuntimeUnderTest> service;
  std::vector<std::string> charts;
  // Guards the two lists the runner fills. The tests read them without the lock, once the print
  // has returned.
  std::mutex mutex;
  std::vector<std::string> ripped;
  // Runs parallel to ripped: entry i tells whether colour management was on for the i-th chart
  // attempted.
  std::vector<bool> icc_enabled;
  std::string fail_for;
  std::vector<std::string> status;
  std::vector<std::string> outputs;
  std::string message;
  std::string error;
};

// Colour management is switched on with three profiles first, so the checks prove that queueing
// clears them rather than finding them empty already.
TEST_F(WizardPrintTest, ChartsBecomeUncorrectedJobsNumberedTwoApart) {
  JobSettings job = load_job_settings(service->settings().rip_settings());
  job.icc.enabled = true;
  job.icc.input_rgb_profile = "rgb.icc";
  job.icc.input_cmyk_profile = "cmyk.icc";
  job.icc.output_profile = "out.icc";
  service->row_numbers().reset(7);
  std::vector<rt::RuntimeRipJobRequest> requests;
  // The empty path in second place is skipped and uses up no number: from 7, the three charts take
  // 7, 9 and 11, and the next free number is 13.
  ASSERT_TRUE(queue_wizard_rip_jobs(*service, {charts[0], "", charts[1], charts[2]}, service->settings().rip_settings(),
                                    job, "_draft", requests, error))
      << error;
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(service->row_numbers().next(), 13u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& r = requests[i];
    // Each job owns a pair of numbers. For the second chart n is 9, giving the row "wizard:9" and
    // the queue row "wizard_queue:10".
    const std::uint64_t n = 7 + 2 * i;
    EXPECT_EQ(r.job_number, n);
    EXPECT_EQ(r.queue_row_id, "wizard_queue:" + std::to_string(n + 1));
    EXPECT_EQ(r.row_id, "wizard:" + std::to_string(n));
    EXPECT_EQ(r.title, std::string(1, static_cast<char>('a' + i)) + "_draft");
    EXPECT_TRUE(r.single_image);
    EXPECT_EQ(r.source_path(), charts[i]);
    EXPECT_FALSE(r.job_settings.icc.enabled);
    EXPECT_TRUE(r.job_settings.icc.input_rgb_profile.empty());
    EXPECT_TRUE(r.job_settings.icc.input_cmyk_profile.empty());
    EXPECT_TRUE(r.job_settings.icc.output_profile.empty());
    EXPECT_FALSE(r.send_to_printer);
    EXPECT_EQ(fs::path(r.output_path).parent_path(), out_);
    EXPECT_NEAR(r.item_width_in, 0.2f, 1e-4f);
    EXPECT_EQ(r.preview_sheets.size(), 1u);
  }

  // A TCP target, also when only the current settings name it, prints into the TCP folder.
  service->settings().update_rip_settings([&](RipSettings& s) { s.output_target = "tcp"; });
  // The copy is taken after the switch to TCP and then set back to file, so only the service's own
  // settings still name TCP.
  RipSettings chart_settings = service->settings().rip_settings();
  chart_settings.output_target = "file";
  ASSERT_TRUE(queue_wizard_rip_jobs(*service, {charts[0]}, chart_settings, job, "", requests, error));
  // The vector still held three file jobs from the first call; a TCP job at index 0 shows that the
  // call replaces the list instead of appending to it.
  EXPECT_TRUE(requests[0].send_to_printer);
  EXPECT_EQ(fs::path(requests[0].output_path).parent_path(), rt::tcp_output_temp_dir());

  EXPECT_FALSE(queue_wizard_rip_jobs(*service, {"", ""}, chart_settings, job, "", requests, error));
  EXPECT_EQ(error, "No files selected for wizard print.");
}

TEST_F(WizardPrintTest, ThreeChartsRipInTurnAndAreRegistered) {
  ASSERT_TRUE(print("_draft", charts)) << error;
  // Five is the minimum: the opening line, one line for each of the three charts and the closing
  // line.
  ASSERT_GE(status.size(), 5u);
  EXPECT_EQ(status.front(), "Preparing draft linearization RIP...");
  EXPECT_EQ(status.back(), "Linearization wizard RIP complete.");
  for (int i = 1; i <= 3; ++i) {
    const std::string prefix = "Ripping draft linearization (" + std::to_string(i) + "/3): ";
    EXPECT_TRUE(std::any_of(status.begin(), status.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }))
        << prefix;
  }
  // Accepts whole percentages from 0 to 100 without leading zeros, with an optional text after a
  // dash. The runner's 130 would not match, so this also checks the upper limit. The loop leaves
  // out the first and last lines, which have their own wording.
  const std::regex line("Ripping draft linearization \\([1-3]/3\\): (100|[1-9]?[0-9])%( - .+)?");
  for (std::size_t i = 1; i + 1 < status.size(); ++i) EXPECT_TRUE(std::regex_match(status[i], line)) << status[i];
  // The reported 130 appears as 100 together with the runner's text, exactly once per chart.
  EXPECT_EQ(std::count_if(status.begin(), status.end(),
                          [](const std::string& s) { return s.find(": 100% - ") != std::string::npos; }),
            3);

  ASSERT_EQ(outputs.size(), 3u);
  for (const auto& path : outputs) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(ripped, charts);
  EXPECT_EQ(icc_enabled, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(service->rip_outputs().records().size(), 3u);
  EXPECT_FALSE(service->rip_outputs().send_in_slot());
  EXPECT_EQ(message, "RIP files are complete and saved in folder:\n" + fs::weakly_canonical(out_).string() +
                         "\n\nAfter printing and scanning these charts in i1Profiler, go to Step 2 and load the "
                         "measurement results.");

  // The suffix picks the wording: "_draft" gives "draft" and Step 2, "_final" gives "final" and
  // Step 4.
  ASSERT_TRUE(print("_final", {charts[0]})) << error;
  EXPECT_EQ(status.front(), "Preparing final linearization RIP...");
  EXPECT_EQ(status[1].rfind("Ripping final linearization (1/1): ", 0), 0u);
  EXPECT_NE(message.find("go to Step 4 and load"), std::string::npos);
}

TEST_F(WizardPrintTest, WithAutomaticTcpSendingEveryChartIsQueued) {
  service->settings().update_rip_settings([&](RipSettings& s) {
    s.output_target = "tcp";
    s.output_tcp_host = "127.0.0.1";
    s.output_tcp_port = 9100;
    s.output_tcp_auto_send = true;
    s.output_tcp_delete_after_send = false;
  });
  ASSERT_TRUE(print("", charts)) << error;
  EXPECT_EQ(message.rfind("RIP files are complete and queued for TCP/IP sending to 127.0.0.1:9100.\nThey are also "
                          "kept in RIP Outputs for resend.",
                          0),
            0u)
      << message;
  // Each chart's output was queued for the printer (and the send went on in turn).
  const auto ring = service->runtime_state().messages();
  EXPECT_EQ(std::count(ring.begin(), ring.end(), "[INFO] TCP/IP auto-send queued."), 3) << ::testing::PrintToString(ring);

  // A host made only of blanks counts as empty, so the print is refused although the port is still
  // 9100.
  service->settings().update_rip_settings([&](RipSettings& s) { s.output_tcp_host = "   "; });
  EXPECT_FALSE(print("", charts));
  EXPECT_EQ(error, "TCP output is enabled, but host or port is empty. Open Settings > Output...");
}

TEST_F(WizardPrintTest, AFailedChartStopsThePrintAndKeepsWhatWasRipped) {
  fail_for = charts[1];
  EXPECT_FALSE(print("", charts));
  EXPECT_EQ(error, "Wizard print failed for '" + charts[1] + "': cannot read chart");
  // The second chart was attempted and failed, and the third was never started. The first chart's
  // output and its record remain.
  EXPECT_EQ(ripped, (std::vector<std::string>{charts[0], charts[1]}));
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(service->rip_outputs().records().size(), 1u);

  EXPECT_FALSE(print("", {"", ""}));
  EXPECT_EQ(error, "No files selected for wizard print.");
}

TEST(WizardPrintMessage, NamesTheTargetAndTheNextStep) {
  RipSettings tcp;
  tcp.output_target = "tcp";
  tcp.output_tcp_host = "10.0.0.5";
  tcp.output_tcp_port = 9200;
  tcp.output_tcp_auto_send = true;
  const std::string next2 = "\n\nAfter printing and scanning these charts in i1Profiler, go to Step 2 and load the "
                            "measurement results.";
  struct Case {
    const char* name;
    RipSettings settings;
    std::vector<std::string> outputs;
    std::string expected;
  };
  // Each variant copies the TCP settings and flips one flag, so a difference in the message comes
  // from that flag alone.
  RipSettings deleting = tcp;
  deleting.output_tcp_delete_after_send = true;
  RipSettings waiting = tcp;
  waiting.output_tcp_auto_send = false;
  const fs::path dir = make_temp_dir("wizard_message");
  // Neither folder is created; weakly_canonical accepts paths whose last parts do not exist, and
  // it gives the same spelling the message uses.
  const std::string one = fs::weakly_canonical(dir / "one").string();
  const std::string two = fs::weakly_canonical(dir / "two").string();
  // The TCP cases pass no outputs, as their text needs only the settings. In the last case three
  // files lie in two folders: the shared folder is listed once, and the folders keep the order of
  // the outputs.
  const std::vector<Case> cases = {
      {"tcp kept", tcp, {},
       "RIP files are complete and queued for TCP/IP sending to 10.0.0.5:9200.\nThey are also kept in RIP Outputs "
       "for resend." + next2},
      {"tcp deleted", deleting, {}, "RIP files are complete and queued for TCP/IP sending to 10.0.0.5:9200." + next2},
      {"tcp waiting", waiting, {}, "RIP files are complete and waiting in RIP Outputs for TCP/IP sending." + next2},
      {"no folder", RipSettings{}, {}, "RIP files are complete and saved." + next2},
      {"two folders", RipSettings{}, {one + "/a.prt", one + "/b.prt", two + "/c.prt"},
       "RIP files are complete and saved in folders:\n- " + one + "\n- " + two + next2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rt::wizard_print_completion_message("_draft", c.settings, c.outputs), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qor::test
