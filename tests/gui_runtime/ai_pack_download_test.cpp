/*
 * Checks how an AI pack download is reported, verified and concluded. Progress and install steps
 * are written as text into a channel whose string and mutex are shared between threads.
 * Verification compares the file size first and only then asks the update client seam for the
 * SHA-256 check, returning an empty string on success and the reason otherwise. The outcome helper
 * turns a completion record into a failed one and takes the cancelled state from a shared atomic
 * flag.
 */
#include "gui/runtime/update/ai_pack_download.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;

// SHA-256 of "abc".
constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Stands in for the checksum step: it counts calls and keeps the arguments, so tests can prove
// both that the check was skipped and what was passed on. The result is set through accept.
class ScriptedChecksum : public DefaultUpdateClientSeam {
 public:
  bool verify_file_sha256(const std::string& path, const std::string& expected, std::string* error) override {
    ++calls;
    seen_path = path;
    seen_digest = expected;
    if (!accept && error != nullptr) *error = "Downloaded package checksum mismatch.";
    return accept;
  }
  bool accept = true;
  int calls = 0;
  std::string seen_path;
  std::string seen_digest;
};

// Copies of a channel share one mutex and one string through the shared pointers, so a writer on
// another thread and the reading test see the same text.
AiPackStatusChannel make_channel() {
  return AiPackStatusChannel{std::make_shared<std::mutex>(), std::make_shared<std::string>()};
}

TEST(AiPackDownloadTest, ProgressTexts) {
  struct Case {
    std::string label;
    std::uint64_t received, total, speed, expected;
    std::string text;
  };
  // Sizes are divided by 1,048,576: 12,582,912 of 31,457,280 bytes is 12.0 of 30.0 MB, or 40%.
  // With neither a total nor an expected size the percent is dropped. Speed 0 prints as a question
  // mark, while 1 byte per second rounds to 0.00.
  const Case cases[] = {
      {"primary", 12'582'912, 31'457'280, 2'097'152, 0, "AI pack download primary 40% (12.0 MB / 30.0 MB) 2.00 MB/s"},
      {"rf_fallback", 12'582'912, 0, 0, 0, "AI pack download mirror 12.0 MB ? MB/s"},
      // No length from the server: the component's size stands in.
      {"rf_fallback", 1'048'576, 0, 524'288, 4'194'304, "AI pack download mirror 25% (1.0 MB / 4.0 MB) 0.50 MB/s"},
      // More than announced: the percent is capped, the figures stay true.
      {"primary", 3'145'728, 2'097'152, 1, 0, "AI pack download primary 100% (3.0 MB / 2.0 MB) 0.00 MB/s"},
      // Only the exact label means the mirror.
      {"RF_FALLBACK", 0, 10, 0, 0, "AI pack download primary 0% (0.0 MB / 0.0 MB) ? MB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ai_pack_download_progress_text(c.label, c.received, c.total, c.speed, c.expected), c.text);
  }
  const AiPackStatusChannel channel = make_channel();
  // The expected size comes second here but last in the text function; both are integers, so a
  // mix-up would still compile.
  report_ai_pack_download_progress(channel, 0, "primary", 12'582'912, 31'457'280, 2'097'152);
  EXPECT_EQ(*channel.text, cases[0].text);
}

TEST(AiPackDownloadTest, StatusChannelWritesUnderItsMutexAndToleratesAbsentParts) {
  const AiPackStatusChannel channel = make_channel();
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) report_ai_pack_install_status(channel, "step " + std::to_string(i));
  });
  for (int i = 0; i < 200; ++i) {
    // The reader takes the channel's own mutex, since copying the string while the worker assigns
    // it would be a data race.
    std::lock_guard lock(*channel.mutex);
    const std::string seen = *channel.text;
    // Empty is allowed because the reader may get in before the worker's first write.
    EXPECT_TRUE(seen.empty() || seen.rfind("step ", 0) == 0);
  }
  // After the join nothing else writes, so the text can be read without the lock.
  worker.join();
  EXPECT_EQ(*channel.text, "step 199");
  // With either part absent the report is dropped: a missing mutex must not lead to an unlocked
  // write, so the last step stays.
  report_ai_pack_install_status(AiPackStatusChannel{nullptr, channel.text}, "lost");
  report_ai_pack_install_status(AiPackStatusChannel{channel.mutex, nullptr}, "lost");
  EXPECT_EQ(*channel.text, "step 199");
}

class AiPackVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir("ai_pack");
    path_ = (dir_ / "installer.exe").string();
    // The temporary stream closes at the end of the statement, so all 3 bytes are on disk before a
    // test asks for the size.
    std::ofstream(path_, std::ios::binary) << "abc";
  }
  fs::path dir_;
  std::string path_;
  AiPackStatusChannel channel_ = make_channel();
};

TEST_F(AiPackVerifyTest, SizeIsCheckedBeforeAnyChecksum) {
  ScriptedChecksum seam;
  EXPECT_EQ(verify_ai_pack_download(seam, path_, 2, kAbcDigest, channel_),
            "AI pack download size mismatch: expected=2 actual=3");
  // An expected size of 0 is no wildcard.
  EXPECT_EQ(verify_ai_pack_download(seam, path_, 0, kAbcDigest, channel_),
            "AI pack download size mismatch: expected=0 actual=3");
  EXPECT_EQ(seam.calls, 0);
  // The validating status appears only once the size has matched, so a size failure leaves the
  // text untouched.
  EXPECT_EQ(*channel_.text, "");

  const std::string missing = (dir_ / "missing.exe").string();
  const std::string probe = verify_ai_pack_download(seam, missing, 3, kAbcDigest, channel_);
  EXPECT_EQ(probe.rfind("AI pack download size probe failed: ", 0), 0u) << probe;
  // The message must go on after the prefix, so the reason for the failed probe is not lost.
  EXPECT_GT(probe.size(), std::string("AI pack download size probe failed: ").size());
  EXPECT_EQ(seam.calls, 0);
}

TEST_F(AiPackVerifyTest, ChecksumThroughTheUpdateClient) {
  ScriptedChecksum seam;
  EXPECT_EQ(verify_ai_pack_download(seam, path_, 3, kAbcDigest, channel_), "");
  EXPECT_EQ(*channel_.text, "Validating AI pack checksum...");
  EXPECT_EQ(seam.seen_path, path_);
  EXPECT_EQ(seam.seen_digest, kAbcDigest);

  seam.accept = false;
  EXPECT_EQ(verify_ai_pack_download(seam, path_, 3, kAbcDigest, channel_),
            "AI pack checksum validation failed: Downloaded package checksum mismatch.");

  // The default seam uses the update library's own file check.
  DefaultUpdateClientSeam real;
  // Blanks and a newline around the expected digest are accepted by the real check.
  EXPECT_EQ(verify_ai_pack_download(real, path_, 3, std::string("  ") + kAbcDigest + "\n", channel_), "");
  EXPECT_EQ(verify_ai_pack_download(real, path_, 3, std::string(64, '0'), channel_),
            "AI pack checksum validation failed: Downloaded package checksum mismatch.");
}

TEST(AiPackOutcomeTest, FailureCopiesTheRecordAndReadsTheFlag) {
  RuntimeAiPackInstallCompletion completion;
  // Starts as a success, so the checks below show that the outcome clears ok while the URL, path
  // and mirror flag carry over.
  completion.ok = true;
  completion.downloaded_from_mirror = true;
  completion.download_url = "https://mirror.example/pack.exe";
  completion.installer_path = "/tmp/pack.exe";
  auto cancel = std::make_shared<std::atomic<bool>>(true);

  const auto cancelled = set_ai_pack_install_outcome(completion, cancel, "AI pack install cancelled.");
  EXPECT_FALSE(cancelled.ok);
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_TRUE(cancelled.downloaded_from_mirror);
  EXPECT_EQ(cancelled.download_url, completion.download_url);
  EXPECT_EQ(cancelled.installer_path, completion.installer_path);
  EXPECT_EQ(cancelled.message, "AI pack install cancelled.");

  // The flag is read when the outcome is made. The message has no say in it, and a null flag
  // counts as not cancelled.
  cancel->store(false);
  EXPECT_FALSE(set_ai_pack_install_outcome(completion, cancel, "x").cancelled);
  EXPECT_FALSE(set_ai_pack_install_outcome(completion, nullptr, "x").cancelled);
}

}  // namespace
}  // namespace qor::gui::runtime
