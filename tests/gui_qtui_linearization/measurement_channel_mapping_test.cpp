// Curves with unknown channel names: which ones the operator is asked about,
// and what an accepted, an all-ignored or a cancelled mapping leaves behind.

#include "gui/qtui/linearization/measurement_channel_mapping.h"
#include "gui_qtui_linearization/linearization_fixture.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <cmath>

namespace qor::test {
namespace {

using qtui::UiLanguage;

// Samples at 0, 50 and 100 percent with L falling linearly from 95, so ramp(50) gives L 95, 70 and
// 45. Each fall value makes a distinct curve, which lets a test tell whose samples ended up in a
// slot.
MeasurementCurve ramp(float fall) {
  MeasurementCurve curve;
  for (float t : {0.0f, 50.0f, 100.0f}) curve.append_sample(t, 95.0f - fall * t / 100.0f, 1.0f, 2.0f, NAN);
  curve.finalize();
  return curve;
}

// The mapped flag is derived from the code: zero or above counts as placed by the reader, -1 as
// unplaced.
NamedMeasurementCurve named(std::string column, std::string label, std::int32_t code, MeasurementCurve curve) {
  NamedMeasurementCurve n;
  n.column_name = std::move(column);
  n.label = std::move(label);
  n.channel_code = code;
  n.mapped = code >= 0;
  n.curve = std::move(curve);
  return n;
}

// C and K as the reader found them, then two curves it could not place and
// one too short to use.
RxfParseResult sample_measurement() {
  RxfParseResult r;
  r.ok = true;
  // A process channel is held twice, in process_curves and in extra_curves under the same index;
  // the mapping has to keep both in step.
  r.process_curves[0] = r.extra_curves[0] = ramp(50.0f);
  r.process_curves[3] = r.extra_curves[3] = ramp(80.0f);
  r.named_curves.push_back(named("ink_o", "Orange", 5, ramp(30.0f)));
  r.extra_curves[5] = r.named_curves.back().curve;
  r.named_curves.push_back(named("TEAL", "Teal ink", -1, ramp(40.0f)));
  r.named_curves.push_back(named("SPOT9", "", -1, ramp(60.0f)));
  MeasurementCurve short_curve;
  short_curve.append_sample(0.0f, 95.0f, 0.0f, 0.0f, NAN);
  r.named_curves.push_back(named("STUB", "", -1, short_curve));
  return r;
}

// Exact comparison, fit for copied curves but not for recomputed ones. A NaN stored in any of
// these arrays would make a curve differ even from its own copy.
bool same(const MeasurementCurve& a, const MeasurementCurve& b) {
  return a.ink_percent == b.ink_percent && a.lab_l == b.lab_l && a.lab_a == b.lab_a && a.lab_b == b.lab_b &&
         a.density == b.density;
}

// Covers the slots plus each named curve's code, flag and samples. Labels, column names and the ok
// flag are not compared.
bool same(const RxfParseResult& a, const RxfParseResult& b) {
  for (std::size_t i = 0; i < a.process_curves.size(); ++i)
    if (!same(a.process_curves[i], b.process_curves[i])) return false;
  for (std::size_t i = 0; i < a.extra_curves.size(); ++i)
    if (!same(a.extra_curves[i], b.extra_curves[i])) return false;
  if (a.named_curves.size() != b.named_curves.size()) return false;
  for (std::size_t i = 0; i < a.named_curves.size(); ++i) {
    if (a.named_curves[i].channel_code != b.named_curves[i].channel_code ||
        a.named_curves[i].mapped != b.named_curves[i].mapped || !same(a.named_curves[i].curve, b.named_curves[i].curve))
      return false;
  }
  return true;
}

// Orange's code 5 is left out, so a curve can already be placed on a channel that is not offered
// as a target.
const std::vector<std::int32_t> kTargets{0, 1, 2, 3, 4};

TEST(ChannelMapping, AcceptedRowsFillTheSlotsOfTheirChannel) {
  QWidget panel;
  struct Case {
    const char* teal;
    const char* spot9;
    std::int32_t teal_code;
    std::int32_t spot9_code;
  } cases[] = {
      {"C", "Ignore", 0, -1},
      {"W", "Ignore", 4, -1},
      {"K", "K", 3, 3},  // both to K: the later row's curve holds the slots
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.teal);
    const RxfParseResult before = sample_measurement();
    RxfParseResult m = before;
    std::vector<QString> offered;
    // The steps are set up before the call because the dialog is modal and has to be answered
    // while the call is still running. Rows are found by label and column name; SPOT9 has an empty
    // label, so its column name appears twice.
    ModalSteps steps({map_channels_step({{"Teal ink (TEAL)", c.teal}, {"SPOT9 (SPOT9)", c.spot9}}, true, &offered)});
    EXPECT_TRUE(qtui::map_measurement_channels(&panel, UiLanguage::english, kTargets, m));
    EXPECT_TRUE(steps.finished());
    EXPECT_EQ(offered, (std::vector<QString>{"Ignore", "C", "M", "Y", "K", "W"}));
    EXPECT_EQ(m.named_curves[1].channel_code, c.teal_code);
    // An accepted choice changes the code but not this flag, which still tells the reader's
    // placements from the operator's.
    EXPECT_FALSE(m.named_curves[1].mapped);
    EXPECT_EQ(m.named_curves[2].channel_code, c.spot9_code);
    EXPECT_EQ(m.named_curves[3].channel_code, -1);  // never offered
    // Rows are applied in order. With K chosen twice, SPOT9's ramp(60) replaces Teal's ramp(40);
    // in the other cases SPOT9 is ignored and Teal's curve is expected.
    const MeasurementCurve& last = c.spot9_code >= 0 ? m.named_curves[2].curve : m.named_curves[1].curve;
    const auto slot = static_cast<std::size_t>(c.teal_code);
    EXPECT_TRUE(same(m.extra_curves[slot], last));
    // W has code 4, beyond the four process slots checked here, so its curve goes to extra_curves
    // and C, M, Y and K must stay as read.
    if (slot < 4) {
      EXPECT_TRUE(same(m.process_curves[slot], last));
    } else {
      for (std::size_t p = 0; p < 4; ++p) EXPECT_TRUE(same(m.process_curves[p], before.process_curves[p]));
    }
  }
}

TEST(ChannelMapping, IgnoreAllOrCancelLeaveTheMeasurementAsItWas) {
  QWidget panel;
  const RxfParseResult before = sample_measurement();
  RxfParseResult ignored = before;
  {
    // No row is touched, so this accepts the dialog's initial choices. The unchanged result shows
    // that they amount to ignoring, and the call still returns true.
    ModalSteps steps({map_channels_step({})});
    EXPECT_TRUE(qtui::map_measurement_channels(&panel, UiLanguage::english, kTargets, ignored));
    EXPECT_TRUE(steps.finished());
  }
  EXPECT_TRUE(same(ignored, before));

  RxfParseResult cancelled = before;
  {
    // C is picked before the dialog is cancelled, so a mapping that wrote choices straight into
    // the measurement would overwrite the ramp(50) curve in slot 0.
    ModalSteps steps({map_channels_step({{"Teal ink (TEAL)", "C"}}, false)});
    EXPECT_FALSE(qtui::map_measurement_channels(&panel, UiLanguage::english, kTargets, cancelled));
    EXPECT_TRUE(steps.finished());
  }
  EXPECT_TRUE(same(cancelled, before));
}

TEST(ChannelMapping, NoDialogWhenNothingNeedsMapping) {
  QWidget panel;
  RxfParseResult known = sample_measurement();
  known.named_curves.resize(1);  // only the orange curve, which the reader placed
  RxfParseResult unusable = sample_measurement();
  unusable.named_curves[1].curve.lab_l.pop_back();  // lengths differ
  // Ink and L agree at two samples here, so comparing just these two lengths would not rule the
  // curve out.
  unusable.named_curves[2].curve.ink_percent.resize(2);
  unusable.named_curves[2].curve.lab_l.resize(2);
  struct Case {
    const char* name;
    RxfParseResult measurement;
    std::vector<std::int32_t> targets;
  } cases[] = {{"all known", known, kTargets}, {"unusable", unusable, kTargets}, {"no targets", sample_measurement(), {}}};
  for (Case& c : cases) {
    // Rejects a dialog that should not appear, so the test fails on ran() below instead of waiting
    // in a modal loop.
    ModalDriver unexpected([](QWidget* modal) { QMetaObject::invokeMethod(modal, "reject"); });
    EXPECT_TRUE(qtui::map_measurement_channels(&panel, UiLanguage::english, c.targets, c.measurement)) << c.name;
    EXPECT_FALSE(unexpected.ran()) << c.name;
  }
  // The result holds indices into named_curves: 0 is already placed and 3 has a single sample,
  // which leaves 1 and 2.
  EXPECT_EQ(qtui::unmapped_measurement_curves(sample_measurement()), (std::vector<std::size_t>{1, 2}));
}

}  // namespace
}  // namespace qor::test
