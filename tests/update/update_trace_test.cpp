/*
 * Covers the update trace log: how an event name is classified, and how append_update_trace_event
 * turns an event and its fields into one JSON object per line. The name yields an action id, a
 * chain event and an error id; the result follows from the chain event, and a field passed by the
 * caller can take precedence. The fixture points ZELVO_CONFIG_HOME at a fresh folder, which
 * update_trace_log_path builds on, so its tests start with an empty log.
 */
#include "update/update_trace.h"

#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace qor::update {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// nlohmann::json keeps object keys sorted, so this returns the names in alphabetical order
// whatever their order in the text.
std::vector<std::string> keys_of(const nlohmann::json& j) {
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  return keys;
}

class UpdateTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = test::make_temp_dir("trace");
    env_.set("ZELVO_CONFIG_HOME", home_.string());
  }
  fs::path home_;
  test::ScopedEnv env_;
};

TEST(UpdateTraceRules, ClassifiesEventNames) {
  struct Row {
    const char* event;
    const char* action;
    const char* chain;
    const char* result;
    const char* error;
  };
  // In these rows the ending decides the chain event: download_fail_retry_start is a start
  // although it contains fail. A stalled download has a timeout error id of its own, while a
  // stalled check shares the id of a failed one. A warning is degraded and carries no error id.
  const Row rows[] = {
      {"update_check_start", "update.check", "start", "", ""},
      {"update_check_primary_ok", "update.check", "end", "success", ""},
      {"update_check_fallback_fail", "update.check", "failure", "failed", "ZELVO-UPDATE-CHECK-FAILED"},
      {"update_check_stall", "update.check", "timeout", "timeout", "ZELVO-UPDATE-CHECK-FAILED"},
      {"download_progress", "update.download", "", "", ""},
      {"download_selected", "update.download", "end", "success", ""},
      {"download_fail", "update.download", "failure", "failed", "ZELVO-UPDATE-DOWNLOAD-FAILED"},
      {"download_stall", "update.download", "timeout", "timeout", "ZELVO-UPDATE-DOWNLOAD-TIMEOUT"},
      {"download_fail_retry_start", "update.download", "start", "", ""},
      {"checksum_primary_fail", "update.verify", "failure", "failed", "ZELVO-UPDATE-VERIFY-FAILED"},
      {"payload_binary_signature_validate", "update.verify", "", "", ""},
      {"apply_wait_main_process_fail", "update.apply", "failure", "failed", "ZELVO-UPDATE-APPLY-FAILED"},
      {"extract_complete", "update.apply", "end", "success", ""},
      {"deferred_self_replace_warning", "update.apply", "degraded", "degraded", ""},
      {"updater_run_start", "update.apply", "start", "", ""},
      {"updater_run_fail", "update.apply", "failure", "failed", "ZELVO-UPDATE-FAILED"},
      {"launch_isolated_updater_helper", "", "", "", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(update_trace_action_id(r.event), r.action) << r.event;
    EXPECT_EQ(update_trace_chain_event(r.event), r.chain) << r.event;
    EXPECT_EQ(update_trace_result(update_trace_chain_event(r.event)), r.result) << r.event;
    EXPECT_EQ(update_trace_user_error_id(r.event), r.error) << r.event;
  }
  EXPECT_EQ(strip_url_query_and_fragment("https://h/p?q=1#f"), "https://h/p");
  // The cut is at whichever of ? and # comes first, here the #.
  EXPECT_EQ(strip_url_query_and_fragment("https://h/p#f?q=1"), "https://h/p");
  EXPECT_EQ(strip_url_query_and_fragment("https://h/p"), "https://h/p");
}

TEST_F(UpdateTrace, WritesSortedKeysWithDerivedClassifications) {
  const std::string path = update_trace_log_path();
  EXPECT_EQ(path, (home_ / "ZELVO" / "logs" / "update_trace.log").string());
  append_update_trace_event("download_fallback_fail", {{"url", "https://cdn/p"}, {"origin_role", "mirror"}});
  append_update_trace_event("launch_isolated_updater_helper", {{"pid", "7"}});
  // A non-empty result from the caller wins, an empty chain_event counts as not given and is
  // derived from the name, and a field with an empty key is dropped.
  append_update_trace_event("download_ok", {{"result", "custom"}, {"chain_event", ""}, {"", "skipped"}});
  append_update_trace_event("other", {{"stage", "renamed"}, {"bad", "\xFF"}});
  // An empty event name writes nothing. Of the six calls, this one and the one with the bad byte
  // leave no line, hence four lines below.
  append_update_trace_event("");
  append_update_trace_event("nothing");

  std::ifstream in(path, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(raw.find('\r'), std::string::npos);
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 4u);

  const auto first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"action_id", "chain_event", "correlation_id", "origin_role",
                                                      "result", "stage", "ts", "url", "user_error_id"}));
  EXPECT_EQ(first["action_id"], "update.download");
  EXPECT_EQ(first["chain_event"], "failure");
  EXPECT_EQ(first["result"], "failed");
  EXPECT_EQ(first["user_error_id"], "ZELVO-UPDATE-DOWNLOAD-FAILED");
  const std::string corr = first["correlation_id"];
  EXPECT_EQ(corr.rfind("update-", 0), 0u);
  EXPECT_EQ(corr.substr(corr.size() - 2), "-0");
  const std::string ts = first["ts"];
  // YYYY-MM-DDTHH:MM:SSZ is 20 characters with the T at index 10.
  EXPECT_EQ(ts.size(), 20u);
  EXPECT_EQ(ts[10], 'T');
  EXPECT_EQ(ts.back(), 'Z');
  EXPECT_EQ(lines[0].find(' '), std::string::npos);

  const auto helper = nlohmann::json::parse(lines[1]);
  // A name without a classification gets no correlation id either.
  EXPECT_EQ(keys_of(helper), (std::vector<std::string>{"pid", "stage", "ts"}));

  const auto ok = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(ok["result"], "custom");
  EXPECT_EQ(ok["chain_event"], "end");
  EXPECT_EQ(ok["correlation_id"], corr);
  EXPECT_FALSE(ok.contains(""));

  // The line with invalid UTF-8 is lost; the next one is written.
  const auto last = nlohmann::json::parse(lines[3]);
  EXPECT_EQ(keys_of(last), (std::vector<std::string>{"stage", "ts"}));
  EXPECT_EQ(last["stage"], "nothing");
}

TEST_F(UpdateTrace, TwoProcessesNeverInterleaveLines) {
  const std::string path = update_trace_log_path();
  const std::string pad(300, 'x');
  // Parent and child run the same loop on the same file, 1000 lines of more than 300 bytes each. A
  // torn or lost line would show as a parse failure or a count other than 2000.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  const std::string who = child == 0 ? "child" : "parent";
  for (int i = 0; i < 1000; ++i) append_update_trace_event("download_progress", {{"who", who}, {"pad", pad}});
  // _exit ends the child without running the test framework's cleanup or flushing stdio buffers
  // inherited from the parent.
  if (child == 0) ::_exit(0);
  int status = 0;
  // Wait first, so the child's lines are complete before the file is read.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 2000u);
  for (const auto& line : lines) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    EXPECT_EQ(j["pad"], pad);
  }
}

}  // namespace
}  // namespace qor::update
