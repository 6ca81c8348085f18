/*
 * Checks how the runtime names print files and where it puts them. The first tests call naming and
 * endpoint functions directly, with values alone. The fixture's tests point the configuration,
 * cache and temporary folders into a fresh directory through environment variables, then let the
 * runtime create its folders there. That makes the fallbacks testable: a blocked configuration
 * folder leads to the current folder, and a link planted in the temporary folder leads to the
 * cache.
 */
#include "gui/runtime/runtime_folders.h"

#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "support/log_capture.h"
#include "support/pdf_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;

TEST(RuntimeNamesTest, TokensAndJobFileNames) {
  // The two bytes C3 BC are one UTF-8 letter, yet two underscores come out, so replacement works
  // byte by byte. The literal is split because a hex escape would otherwise swallow the following
  // "be" as digits.
  EXPECT_EQ(make_ripout_id_token("\xC3\xBC" "ber/1"), "__ber_1");
  EXPECT_EQ(make_ripout_id_token(""), "ripout");
  EXPECT_EQ(make_ripout_id_token("out-7_A z"), "out-7_A_z");
  EXPECT_EQ(make_rip_job_file_name(7, -5, "a/b"), "a_b_7_-5");
  // The largest 64-bit value must print in full; passing it through a signed type would give -1.
  EXPECT_EQ(make_rip_job_file_name(std::numeric_limits<std::uint64_t>::max(), 12, "x"), "x_18446744073709551615_12");
}

TEST(RuntimeNamesTest, EndpointDefaultsBeforeTrimmingAndPortRange) {
  struct Case {
    std::string host;
    std::uint32_t port;
    std::string want_host;
    std::uint16_t want_port;
  };
  // The default host replaces an empty string before trimming, so three spaces trim to an empty
  // host and stay that way. Ports outside 1 to 65535 become 9100; merely narrowing 65536 to 16
  // bits would give 0.
  for (const Case& c : {Case{"", 0, "127.0.0.1", 9100}, Case{"   ", 65536, "", 9100},
                        Case{" 10.0.0.5 ", 1, "10.0.0.5", 1}, Case{"\tprinter\n", 65535, "printer", 65535}}) {
    RipSettings settings;
    settings.output_tcp_host = c.host;
    settings.output_tcp_port = c.port;
    settings.output_tcp_safe_transfer_speed = false;
    const TcpOutputEndpoint e = tcp_output_endpoint_from_settings(settings);
    EXPECT_EQ(e.host, c.want_host) << "'" << c.host << "'";
    EXPECT_EQ(e.port, c.want_port) << c.port;
    EXPECT_FALSE(e.safe_transfer_speed);
  }
}

TEST(RuntimeNamesTest, ImportItemNames) {
  // The page index counts from zero, so index 2 of 12 reads "p. 3/12". Page counts of 0 and 1 get
  // no suffix.
  EXPECT_EQ(import_page_item_name("a/b\\c.pdf", 2, 12), "c.pdf p. 3/12");
  EXPECT_EQ(import_page_item_name("a/b\\c.pdf", 0, 1), "c.pdf");
  EXPECT_EQ(import_page_item_name("x\\y/z.png", 0, 0), "y/z.png");  // a backslash wins over a later "/"
  EXPECT_EQ(import_page_item_name("dir/z.png", 0, 1), "z.png");
  EXPECT_EQ(import_page_item_name("plain.tif", 1, 2), "plain.tif p. 2/2");
}

class RuntimeFoldersTest : public ::testing::Test {
 protected:
  // The root comes first because the variables are built from it. Just the tmp folder is made
  // here; the configuration and cache folders are left for the runtime to create.
  void SetUp() override {
    root_ = test::make_temp_dir("runtime_folders");
    env_.set("ZELVO_CONFIG_HOME", (root_ / "config").string());
    env_.set("ZELVO_CACHE_HOME", (root_ / "cache").string());
    env_.set("TMPDIR", (root_ / "tmp").string());
    fs::create_directories(root_ / "tmp");
  }
  fs::path root_;
  test::ScopedEnv env_;
};

TEST_F(RuntimeFoldersTest, ReadyOutputsLiveInTheConfigurationFolder) {
  const fs::path dir = ready_rip_outputs_dir();
  EXPECT_EQ(dir, root_ / "config" / "ZELVO" / "ready_rip_outputs");
  EXPECT_TRUE(fs::is_directory(dir));
}

// Puts the process back into its folder when the test ends.
class ScopedCurrentPath {
 public:
  // The initializer reads the old folder before the body changes it; the other way round, the
  // destructor would return to the new one.
  explicit ScopedCurrentPath(const fs::path& path) : saved_(fs::current_path()) { fs::current_path(path); }
  ~ScopedCurrentPath() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST_F(RuntimeFoldersTest, ReadyOutputsFallBackToTheCurrentFolder) {
  const fs::path blocker = root_ / "not_a_folder";
  // A regular file in the folder's place makes creating anything below it fail, whatever the
  // user's permissions. The unnamed stream closes at the end of the statement.
  std::ofstream(blocker) << "x";
  env_.set("ZELVO_CONFIG_HOME", blocker.string());  // the configuration folder cannot be made
  const fs::path work = root_ / "work";
  fs::create_directories(work);
  ScopedCurrentPath here(work);
  // Both sides are resolved because the system may report the current folder with links followed,
  // while root_ keeps the spelling it was made with.
  EXPECT_EQ(fs::weakly_canonical(ready_rip_outputs_dir()), fs::weakly_canonical(work / "ZELVO" / "ready_rip_outputs"));

  // With the current folder gone as well there is nowhere to put outputs.
  fs::remove_all(work);
  try {
    (void)ready_rip_outputs_dir();
    ADD_FAILURE() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("current_path()"), std::string::npos) << e.what();
  }
}

TEST_F(RuntimeFoldersTest, TcpOutputFolderIsPrivateToTheUser) {
  const fs::path dir = tcp_output_temp_dir();
  EXPECT_EQ(dir, root_ / "tmp" / ("ZELVO-" + std::to_string(::geteuid())) / "tcp_output");
  for (const fs::path& level : {dir.parent_path(), dir}) {
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder would fail the directory check below.
    ASSERT_EQ(::lstat(level.c_str(), &st), 0) << level;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  // A folder left open by someone is closed again rather than used as found.
  fs::permissions(dir, fs::perms::all);
  // The second call finds the folder at mode 0777 and must bring it back to 0700 while returning
  // the same path.
  EXPECT_EQ(tcp_output_temp_dir(), dir);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(RuntimeFoldersTest, PlantedLinkMakesTcpOutputFallBackToTheCache) {
  const fs::path elsewhere = root_ / "someone_elses";
  fs::create_directories(elsewhere);
  // The link sits at the per-user name that the runtime would use. Its target belongs to the same
  // user, so ownership alone cannot give it away.
  fs::create_directory_symlink(elsewhere, root_ / "tmp" / ("ZELVO-" + std::to_string(::geteuid())));
  test::LogCapture log;
  const fs::path dir = tcp_output_temp_dir();
  EXPECT_EQ(dir, root_ / "cache" / "ZELVO" / "tcp_output");
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_FALSE(fs::exists(elsewhere / "tcp_output"));
  int warnings = 0;
  for (const auto& e : log.entries()) warnings += e.level == LogLevel::warn ? 1 : 0;
  EXPECT_EQ(warnings, 1);
}

TEST_F(RuntimeFoldersTest, PrintFilePathsCarryJobNumberAndExtension) {
  JobSettings byhx;
  byhx.device_board = DeviceBoard::BYHX;
  const fs::path file(tcp_output_temp_file_path(4, byhx, "_map", "channel_color_map"));
  EXPECT_EQ(file.parent_path(), tcp_output_temp_dir());
  EXPECT_EQ(file.extension(), ".prn");
  // rfind with position 0 matches at the start or not at all, which makes it a prefix test. The
  // text between the job number and "_map" is left open.
  EXPECT_EQ(file.filename().string().rfind("channel_color_map_4_", 0), 0u);
  EXPECT_NE(file.filename().string().find("_map.prn"), std::string::npos);
  EXPECT_EQ(fs::path(tcp_output_temp_file_path(4, JobSettings{}, nullptr, "x")).extension(), ".prt");

  const fs::path base(tcp_output_job_file_path(9, "sheet one"));
  EXPECT_EQ(base.parent_path(), tcp_output_temp_dir());
  EXPECT_EQ(base.filename().string().rfind("sheet_one_9_", 0), 0u);
  EXPECT_EQ(base.extension(), "");
}

TEST_F(RuntimeFoldersTest, ImportEntriesOnePerPdfPage) {
  test::PdfBuilder pdf;
  const int root = test::add_pdf_pages(pdf, {test::PdfPageFixture{}, test::PdfPageFixture{}, test::PdfPageFixture{}});
  pdf.end_section(root);
  // The capital extension is deliberate: three pages are expected below, so PDFs must be
  // recognised whatever the case.
  const std::string three = pdf.write(root_ / "three.PDF");
  const std::string broken = (root_ / "broken.pdf").string();
  std::ofstream(broken) << "not a pdf";

  test::LogCapture log;
  const auto entries = expand_import_page_items({three, broken, "a/b\\c.png"});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].page_count, 3u);
  ASSERT_EQ(entries[0].items.size(), 3u);
  EXPECT_EQ(entries[0].items[2].display_name, "three.PDF p. 3/3");
  EXPECT_EQ(entries[0].items[2].page_index, 2);
  EXPECT_EQ(entries[0].items[2].path, three);

  // An unreadable PDF still yields one entry with one item and no page suffix, so it stays in the
  // import, with a warning in the log.
  EXPECT_EQ(entries[1].page_count, 1u);
  ASSERT_EQ(entries[1].items.size(), 1u);
  EXPECT_EQ(entries[1].items[0].display_name, "broken.pdf");
  bool warned = false;
  for (const auto& e : log.entries()) {
    if (e.level == LogLevel::warn &&
        e.message.rfind("PDF import page-count probe failed for '" + broken + "': ", 0) == 0) {
      warned = true;
    }
  }
  EXPECT_TRUE(warned);

  ASSERT_EQ(entries[2].items.size(), 1u);
  EXPECT_EQ(entries[2].items[0].display_name, "c.png");
}

}  // namespace
}  // namespace qor::gui::runtime
