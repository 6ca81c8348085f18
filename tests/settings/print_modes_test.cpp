/*
 * Tests the catalogues of print modes and the choice of one mode for a board and head. The target
 * selects a catalogue; a requested mode is looked up there by id, then by resolution and dot bits,
 * and failing both the target's default is used. The remaining tests cover the output file
 * extension and the parsing and naming of boards and heads, where unknown text takes a
 * caller-supplied fallback and logs a warning.
 */
#include "settings/print_modes.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

const PrinterTarget kI3200{DeviceBoard::Hoson, PrintHead::i3200};
const PrinterTarget kI1600{DeviceBoard::Hoson, PrintHead::i1600};
const PrinterTarget kXp600{DeviceBoard::Hoson, PrintHead::xp600};
const PrinterTarget kByhxXp600{DeviceBoard::BYHX, PrintHead::xp600};

// The label stays empty and passes default to 4, so a result with other values must have come from
// the catalogue and not from the request.
PrintMode wanted(const char* id, int x, int y, int passes = 4, int dot_bits = 2) {
  return PrintMode{id, "", x, y, passes, dot_bits};
}

TEST(PrintModes, CatalogueSizesAndDefaults) {
  EXPECT_EQ(byhx_i3200_print_modes().size(), 1u);
  EXPECT_EQ(i3200_print_modes().size(), 7u);
  EXPECT_EQ(i1600_print_modes().size(), 3u);
  EXPECT_EQ(xp600_print_modes().size(), 12u);
  EXPECT_EQ(default_print_mode({DeviceBoard::BYHX, PrintHead::i3200}).id, "byhx_i3200_720x1800_6pass");
  EXPECT_EQ(default_print_mode(kI3200).id, "720x1800_6pass");
  EXPECT_EQ(default_print_mode(kI1600).id, "i1600_720x1800_observed");
  EXPECT_EQ(default_print_mode(kXp600).id, "xp600_720x720");
  // The board outranks the head: BYHX with xp600 gets the BYHX mode, not an xp600 one.
  EXPECT_EQ(default_print_mode(kByhxXp600).id, "byhx_i3200_720x1800_6pass");
  // A head value outside the enum falls back to the i3200 default.
  EXPECT_EQ(default_print_mode({DeviceBoard::Hoson, static_cast<PrintHead>(7)}).id, "720x1800_6pass");
  EXPECT_EQ(default_i3200_print_mode().passes, 6);
  // Pointers let the loop visit the catalogues without copying them.
  for (const auto* cat : {&byhx_i3200_print_modes(), &i3200_print_modes(), &i1600_print_modes(),
                          &xp600_print_modes()}) {
    for (const PrintMode& m : *cat) EXPECT_EQ(m.dot_bits, 2) << m.id;
  }
  // Indexing pins the order of the list as well as the record, so inserting a mode earlier breaks
  // this check.
  const PrintMode& xp = xp600_print_modes()[10];
  EXPECT_EQ(xp, (PrintMode{"xp600_720x1440", "720x1440 16PASS", 720, 1440, 16, 2}));
}

TEST(PrintModes, ResolveByIdThenResolutionThenDefault) {
  // A matching id settles the choice, so the zero resolution is ignored.
  EXPECT_EQ(resolve_print_mode(kI3200, wanted("720x1800_6pass", 0, 0)).id, "720x1800_6pass");
  // An id from another catalogue does not carry over, and with no resolution match the target's
  // default is returned.
  EXPECT_EQ(resolve_print_mode(kI3200, wanted("xp600_720x720", 720, 720)).id, "720x1800_6pass");
  EXPECT_EQ(resolve_print_mode(kByhxXp600, wanted("720x1800_6pass", 720, 1800)).id, "byhx_i3200_720x1800_6pass");
  EXPECT_EQ(resolve_print_mode(kByhxXp600, wanted("360x1200_2pass", 360, 1200)).id, "byhx_i3200_720x1800_6pass");
  // The empty id forces a match on 720x1440. Passes are not compared: 4 were asked for, yet the
  // catalogue's 16 come back.
  const PrintMode xp = resolve_print_mode(kXp600, wanted("", 720, 1440, 4));
  EXPECT_EQ(xp.id, "xp600_720x1440");
  EXPECT_EQ(xp.passes, 16);
  EXPECT_EQ(resolve_print_mode(kI1600, default_i3200_print_mode()).id, "i1600_720x1800_observed");
  // dot_bits take part in the resolution match.
  EXPECT_EQ(resolve_print_mode(kXp600, wanted("", 720, 1440, 16, 1)).id, "xp600_720x720");
}

TEST(PrintModes, FindIsExactAndCaseSensitive) {
  EXPECT_EQ(find_print_mode(kI3200, "720X1800_6PASS"), nullptr);
  // An id that is one letter short must not match as a prefix.
  EXPECT_EQ(find_print_mode(kI3200, "720x1800_6pas"), nullptr);
  ASSERT_NE(find_print_mode(kI3200, "720x2400_8pass"), nullptr);
  // The search stays within the target's own catalogue, so an i3200 id is not found for xp600.
  EXPECT_EQ(find_print_mode(kXp600, "720x1800_6pass"), nullptr);
  EXPECT_NE(find_i3200_print_mode("720x1800_6pass"), nullptr);
  // The misspelled id and a 1x1 resolution both miss, which leaves the default.
  EXPECT_EQ(resolve_print_mode(kI3200, wanted("720X1800_6PASS", 1, 1)).id, "720x1800_6pass");
}

TEST(PrintModes, FileExtension) {
  EXPECT_EQ(print_file_extension(kByhxXp600), ".prn");
  // On BYHX both heads tried give .prn; on Hoson the head decides, with i1600 alone among these
  // three giving .prn.
  EXPECT_EQ(print_file_extension({DeviceBoard::BYHX, PrintHead::i3200}), ".prn");
  EXPECT_EQ(print_file_extension(kI1600), ".prn");
  EXPECT_EQ(print_file_extension(kI3200), ".prt");
  EXPECT_EQ(print_file_extension(kXp600), ".prt");
}

TEST(PrintModes, TokensAndNames) {
  EXPECT_EQ(parse_device_board_key(" by-hx "), DeviceBoard::BYHX);
  EXPECT_EQ(parse_device_board_key("BYHX"), DeviceBoard::BYHX);
  EXPECT_EQ(parse_print_head_key("XP-600"), PrintHead::xp600);
  EXPECT_EQ(parse_print_head_key("xp_600"), PrintHead::xp600);
  EXPECT_EQ(parse_print_head_key("I3200"), PrintHead::i3200);
  {
    test::LogCapture log;
    // The fallback differs from the expected head, so this result proves that the token was
    // recognised.
    EXPECT_EQ(parse_print_head_token("i-1600", "print_head", PrintHead::i3200), PrintHead::i1600);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(parse_print_head_token("i1601", "print_head", PrintHead::xp600), PrintHead::xp600);
    EXPECT_EQ(parse_device_board_token("", "device_board", DeviceBoard::BYHX), DeviceBoard::BYHX);
    // The assert stops the test before the indexing below could run past the end of a shorter
    // list.
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].level, LogLevel::warn);
    EXPECT_EQ(log.messages()[0], "JobSettings: unknown print_head token 'i1601'; using xp600.");
    EXPECT_EQ(log.messages()[1], "JobSettings: unknown device_board token ''; using BYHX.");
  }
  // Near misses must not match by prefix. The fallbacks are chosen to differ from the similar real
  // name, so i320 read as i3200 would show.
  EXPECT_EQ(parse_print_head_token("i320", "print_head", PrintHead::xp600), PrintHead::xp600);
  EXPECT_EQ(parse_print_head_token("xp600x", "print_head", PrintHead::i1600), PrintHead::i1600);
  EXPECT_EQ(parse_device_board_token("", "device_board", DeviceBoard::BYHX), DeviceBoard::BYHX);
  // Values outside the enum still get a printable name, the same one as the default board and
  // head.
  EXPECT_STREQ(device_board_name(static_cast<DeviceBoard>(5)), "Hoson");
  EXPECT_STREQ(print_head_name(static_cast<PrintHead>(-1)), "i3200");
  EXPECT_STREQ(print_head_name(PrintHead::xp600), "xp600");
}

}  // namespace
}  // namespace qor
