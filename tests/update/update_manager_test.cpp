/*
 * Checks how the update guard decides whether the program may go on, and how a confirmed mandatory
 * update survives a restart through a small JSON latch file. The fixture feeds canned check
 * results through an injected function, so a test sets next_, calls evaluate_update_guard and then
 * looks at the guard, the status text and the file. The file records the build it belongs to; one
 * from another build, or with wrongly typed fields, leaves the manager unlatched.
 */
#include "update/update_manager.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qor {
namespace {

namespace fs = std::filesystem;
using update::UpdateCheckResult;

UpdateCheckResult ok_check(bool available, bool mandatory, const std::string& version, const std::string& build) {
  UpdateCheckResult r;
  r.check_ok = r.reachable = r.signature_verified = true;
  r.update_available = available;
  r.mandatory = mandatory;
  r.latest_version = version;
  r.latest_build_id = build;
  return r;
}

UpdateCheckResult failed_check() {
  UpdateCheckResult r;
  r.error = "HTTP send/receive failed";
  return r;
}

class UpdateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = (test::make_temp_dir("latch") / "mandatory_update_latch.json").string(); }
  // A manager whose checks return `next_`.
  UpdateManager make() {
    // next_ is read when a check runs, not when the manager is made, so a test can change the
    // outcome between calls. The lambda holds this, so the manager must not outlive the fixture.
    return UpdateManager([this](const update::UpdateCheckRequest& r) {
      request_ = r;
      return next_;
    }, path_);
  }
  // The temporary stream closes at the end of the statement, so the text is written out before a
  // manager is constructed.
  void write_latch(const nlohmann::json& doc) { std::ofstream(path_) << doc.dump(2); }
  // latched is a JSON value rather than a bool so that a test can store the wrong type.
  nlohmann::json latch_for(const BuildInfo& b, const nlohmann::json& latched) const {
    return {{"mandatory_latched", latched}, {"current_version", b.version}, {"current_build_id", b.build_id},
            {"channel", b.channel},         {"platform", b.platform},      {"arch", b.arch}};
  }
  std::string read_file() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string path_;
  UpdateCheckResult next_;
  update::UpdateCheckRequest request_;
};

TEST_F(UpdateManagerTest, FreshManagerAndTheGuardTable) {
  UpdateManager m = make();
  EXPECT_EQ(m.status_text(), "Update check not started.");
  EXPECT_TRUE(m.current_guard().may_proceed);
  EXPECT_EQ(m.current_guard().message, "No update available.");
  const BuildInfo b = current_build_info();
  struct Case {
    UpdateCheckResult check;
    UpdateGuardState state;
    bool may_proceed;
    const char* message;
  };
  // The flags of a check are not taken at face value: the versions are compared again. 99.0.0
  // counts as newer; the same version with another build id is a newer build; the same version and
  // build, or 0.0.1, offers nothing even with the mandatory flag set.
  const Case cases[] = {
      {failed_check(), UpdateGuardState::check_unavailable, true, "Update check unavailable."},
      {ok_check(false, false, "99.0.0", "x"), UpdateGuardState::allowed, true, "No update available."},
      {ok_check(true, false, "99.0.0", "x"), UpdateGuardState::optional_update_available, true,
       "An update is available."},
      {ok_check(true, true, "99.0.0", "x"), UpdateGuardState::mandatory_update_required, false,
       "A mandatory update is required."},
      {ok_check(true, false, b.version, b.build_id + "-next"), UpdateGuardState::optional_update_available, true,
       "A newer build of this version is available."},
      // Flags an update the decision does not confirm: nothing is offered.
      {ok_check(true, true, b.version, b.build_id), UpdateGuardState::allowed, true, "No update available."},
      {ok_check(true, true, "0.0.1", b.build_id), UpdateGuardState::allowed, true, "No update available."},
  };
  for (const Case& c : cases) {
    const UpdateGuardResult g = m.guard_from_check(c.check);
    EXPECT_EQ(g.state, c.state) << c.message;
    EXPECT_EQ(g.may_proceed, c.may_proceed) << c.message;
    EXPECT_EQ(g.message, c.message);
  }
}

TEST_F(UpdateManagerTest, MandatoryLatchAcrossRestarts) {
  const BuildInfo b = current_build_info();
  {
    // The inner scope ends the first manager's life, so the next one can learn of the latch from
    // the file alone.
    UpdateManager m = make();
    next_ = ok_check(true, true, "99.0.0", "900");
    EXPECT_EQ(m.evaluate_update_guard().state, UpdateGuardState::mandatory_update_required);
    EXPECT_EQ(request_.current_version, b.version);
    EXPECT_EQ(request_.build_id, b.build_id);
    EXPECT_FALSE(request_.distribution_mode.empty());
    EXPECT_TRUE(m.latched());
    EXPECT_EQ(m.status_text(), "A mandatory update is required. Latest: 99.0.0 (900)");
  }
  // Compared as exact text: two-space indent, keys in sorted order and no newline at the end.
  EXPECT_EQ(read_file(), latch_for(b, true).dump(2));

  // After a restart, with no check yet: still blocked.
  UpdateManager restarted = make();
  EXPECT_TRUE(restarted.latched());
  EXPECT_FALSE(restarted.current_guard().may_proceed);
  EXPECT_EQ(restarted.status_text(), "A mandatory update was previously confirmed for this app build.");

  // A failing check while latched blocks and leaves the file alone.
  const auto mtime = fs::last_write_time(path_);
  next_ = failed_check();
  const UpdateGuardResult g = restarted.evaluate_update_guard();
  EXPECT_EQ(g.state, UpdateGuardState::mandatory_update_required);
  EXPECT_EQ(g.message, "Update check unavailable, but a mandatory update was previously confirmed.");
  // An unchanged timestamp is the sign that the failed check did not write the latch again.
  EXPECT_EQ(fs::last_write_time(path_), mtime);
  EXPECT_EQ(restarted.status_text(), "Update check unavailable: HTTP send/receive failed");

  // A successful check without an update clears it; a later failure keeps that check.
  next_ = ok_check(false, false, "1.0", "");
  EXPECT_EQ(restarted.evaluate_update_guard().state, UpdateGuardState::allowed);
  EXPECT_FALSE(restarted.latched());
  // Clearing rewrites the file with false; it is not deleted.
  EXPECT_EQ(nlohmann::json::parse(read_file())["mandatory_latched"], false);
  next_ = failed_check();
  EXPECT_EQ(restarted.evaluate_update_guard().state, UpdateGuardState::check_unavailable);
  EXPECT_TRUE(restarted.last_check().check_ok);
}

TEST_F(UpdateManagerTest, LatchFileThatDoesNotApply) {
  const BuildInfo b = current_build_info();
  BuildInfo other = b;
  // The added X makes the ids differ even if the build id has no letters to upper-case.
  other.build_id = b.build_id + "X";
  for (char& c : other.build_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(other.build_id, b.build_id);
  {
    // A latch from another build is skipped without a log line, unlike the malformed files below.
    write_latch(latch_for(other, true));
    test::LogCapture log;
    EXPECT_FALSE(make().latched());
    EXPECT_TRUE(log.messages().empty());
  }
  {
    write_latch(latch_for(b, "true"));
    test::LogCapture log;
    EXPECT_FALSE(make().latched());
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].rfind("UpdateManager: ignoring mandatory latch state '" + path_ + "': ", 0), 0u);
    EXPECT_NE(log.messages()[0].find("type must be boolean"), std::string::npos) << log.messages()[0];
  }
  {
    nlohmann::json doc = latch_for(b, true);
    // An identity field of the wrong type spoils the whole file, even with a valid
    // mandatory_latched of true.
    doc["arch"] = 5;
    write_latch(doc);
    test::LogCapture log;
    EXPECT_FALSE(make().latched());
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_NE(log.messages()[0].find("type must be string, but is "), std::string::npos) << log.messages()[0];
  }
  // An injected check function without a path never touches a file.
  UpdateManager no_file([](const update::UpdateCheckRequest&) { return ok_check(true, true, "99.0.0", "1"); });
  EXPECT_TRUE(no_file.latch_path().empty());
  no_file.evaluate_update_guard();
  EXPECT_TRUE(no_file.latched());
  const std::string default_path = mandatory_update_latch_path();
  // The manager above latched in memory, yet nothing appeared at the default path.
  EXPECT_FALSE(fs::exists(default_path));
  // Needs ZELVO_CONFIG_HOME in the environment, since the result of getenv goes straight into a
  // path.
  EXPECT_EQ(default_path, (fs::path(std::getenv("ZELVO_CONFIG_HOME")) / "ZELVO" / "mandatory_update_latch.json").string());

  EXPECT_EQ(json_string_field_or_empty(nlohmann::json::array(), "a"), "");
  EXPECT_EQ(json_string_field_or_empty({{"a", "x"}}, "a"), "x");
  EXPECT_EQ(json_string_field_or_empty({{"a", "x"}}, "b"), "");
}

}  // namespace
}  // namespace qor
