/*
 * Pins down how a configured list of output channels becomes the list a given printer uses. Board
 * and head select a default layout and a slot capacity; configured slots are laid over that
 * layout, then trimmed, padded or stripped of extra channels. Other tests cover the text side:
 * parsing tokens, naming codes, and reading and writing the map as JSON, where unknown names
 * become Off. Maps are compared as comma-joined code names, so a failure shows the whole layout at
 * once.
 */
#include "settings/output_channels.h"

#include "support/log_capture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace qor {
namespace {

using C = OutputChannelCode;
const PrinterTarget kHosonI3200{DeviceBoard::Hoson, PrintHead::i3200};
const PrinterTarget kHosonI1600{DeviceBoard::Hoson, PrintHead::i1600};
const PrinterTarget kHosonXp600{DeviceBoard::Hoson, PrintHead::xp600};
// The head here is xp600 on purpose: the expected five-slot layout differs from Hoson xp600, which
// shows that the board is decisive.
const PrinterTarget kByhx{DeviceBoard::BYHX, PrintHead::xp600};

// Puts a comma before each name except the first, so an empty map gives an empty string.
std::string names(const OutputChannelMap& map) {
  std::string out;
  for (C c : map) out += std::string(out.empty() ? "" : ",") + output_channel_code_name(c);
  return out;
}

TEST(OutputChannels, DefaultLayoutsAndCapacity) {
  EXPECT_EQ(names(default_output_channel_map(kHosonI3200)), "K,C,M,Y,W,Off");
  // Capacity can exceed the default layout: six slots are filled by default and six more are free
  // for extras. The other targets below have capacity equal to their default length.
  EXPECT_EQ(output_channel_slot_capacity(kHosonI3200), 12u);
  EXPECT_EQ(names(default_output_channel_map(kHosonI1600)), "K,C,M,Y,W,Off");
  EXPECT_EQ(output_channel_slot_capacity(kHosonI1600), 6u);
  EXPECT_EQ(names(default_output_channel_map(kHosonXp600)), "K,C,M,Y,W,Off,Off");
  EXPECT_EQ(output_channel_slot_capacity(kHosonXp600), 7u);
  EXPECT_EQ(names(default_output_channel_map(kByhx)), "Y,M,C,K,W");
  EXPECT_EQ(output_channel_slot_capacity(kByhx), 5u);
  EXPECT_TRUE(supports_extra_output_channels(kHosonI3200));
  EXPECT_FALSE(supports_extra_output_channels(kHosonI1600));
  EXPECT_FALSE(supports_extra_output_channels(kHosonXp600));
  EXPECT_FALSE(supports_extra_output_channels(kByhx));
}

TEST(OutputChannels, EffectiveMap) {
  struct Case {
    PrinterTarget target;
    OutputChannelMap configured;
    const char* expected;
  };
  // Slot position matters throughout. On i3200, surplus trailing Off slots are cut back to the
  // default six, but a Spot1 in the seventh slot keeps the map at seven. On xp600, six or seven
  // entries with Off in the fifth slot get W back there, while eight entries come through
  // unchanged. A short map such as a lone Y takes its remaining slots from the default at the same
  // positions, so Y may appear twice.
  const Case cases[] = {
      {kHosonI3200, {C::C, C::M, C::Y, C::K, C::W, C::Off, C::Off, C::Off}, "C,M,Y,K,W,Off"},
      {kHosonI3200, {C::K, C::C, C::M, C::Y, C::W, C::Off, C::Spot1}, "K,C,M,Y,W,Off,Spot1"},
      {kHosonXp600, {C::K, C::C, C::M, C::Y, C::Off, C::Off, C::Off}, "K,C,M,Y,W,Off,Off"},
      {kHosonXp600, {C::K, C::C, C::M, C::Y, C::Off, C::Off}, "K,C,M,Y,W,Off,Off"},
      {kHosonXp600, {C::K, C::C, C::M, C::Y, C::Off, C::Off, C::Off, C::Off}, "K,C,M,Y,Off,Off,Off,Off"},
      {kHosonI1600, {C::Y}, "Y,C,M,Y,W,Off"},
      {kHosonI3200, {}, "K,C,M,Y,W,Off"},
  };
  for (const Case& c : cases) EXPECT_EQ(names(effective_output_channel_map(c.target, c.configured)), c.expected);
}

TEST(OutputChannels, WithoutExtrasAndNeedsExtras) {
  // Spot1 in the fifth slot gives way to that slot's default, W, and the seventh slot is cut off.
  EXPECT_EQ(names(output_channel_map_without_extras(kHosonI3200, {C::K, C::C, C::M, C::Y, C::Spot1, C::Off, C::FlRed})),
            "K,C,M,Y,W,Off");
  // Replacement goes slot by slot without looking for duplicates, so the default W lands beside
  // the W already configured.
  EXPECT_EQ(names(output_channel_map_without_extras(kHosonI3200, {C::K, C::C, C::M, C::Y, C::Spot1, C::W})),
            "K,C,M,Y,W,W");
  // A plain process color still counts as extra when it sits past the sixth slot.
  EXPECT_TRUE(channel_map_needs_extra_channels(kHosonI3200, {C::K, C::C, C::M, C::Y, C::W, C::Off, C::C}));
  // Here the length is within the default six, and the spot color alone makes the answer true.
  EXPECT_TRUE(channel_map_needs_extra_channels(kHosonI3200, {C::K, C::C, C::M, C::Y, C::Spot2, C::Off}));
  EXPECT_FALSE(channel_map_needs_extra_channels(kHosonI3200, {C::K, C::C, C::M, C::Y, C::W, C::Off, C::Off, C::Off}));
  EXPECT_FALSE(channel_map_needs_extra_channels(kHosonI3200, {}));
  // A target without extra-channel support answers false even with a spot color and a used eighth
  // slot.
  EXPECT_FALSE(channel_map_needs_extra_channels(kHosonXp600, {C::K, C::C, C::M, C::Y, C::Spot2, C::Off, C::C, C::C}));
}

TEST(OutputChannels, NormalizeMap) {
  EXPECT_EQ(names(normalize_output_channel_map({C::K, C::C, C::M, C::Y, C::W, C::Off, C::Off})), "K,C,M,Y,W");
  // No printer is passed in, so missing slots come from the generic order C,M,Y,K,W: slots three
  // to five add Y,K,W after K,Off.
  EXPECT_EQ(names(normalize_output_channel_map({C::K, C::Off})), "K,Off,Y,K,W");
  // Six Off entries shrink to five, so trimming stops at the base length even when nothing in the
  // map is in use.
  EXPECT_EQ(names(normalize_output_channel_map(OutputChannelMap(6, C::Off))), "Off,Off,Off,Off,Off");
  EXPECT_EQ(names(normalize_output_channel_map({})), "C,M,Y,K,W");
}

TEST(OutputChannels, TokenParsing) {
  struct Case {
    const char* token;
    bool ok;
    C code;
  };
  // Numbered spots run from 1 to 7, hence s0, s8, spot8 and spot10 fail. Orange means Spot1
  // whereas FL Orange is a separate code, so the prefix must not be lost.
  const Case cases[] = {
      {"Light-Cyan", true, C::Spot5}, {"LT_CYAN", true, C::Spot5},     {"Spot 3", true, C::Spot3},
      {"S7", true, C::Spot7},         {"FL Purple", true, C::FlPurple}, {"fluorescent_purple", true, C::FlPurple},
      {"black", true, C::K},          {"Orange", true, C::Spot1},       {"vio", true, C::Violet},
      {"Disabled", true, C::Off},     {"Spot1", true, C::Spot1},        {"FL Orange", true, C::FlOrange},
      {"s0", false, C::C},            {"spot8", false, C::C},           {"light", false, C::C},
      {"", false, C::C},              {"spot10", false, C::C},          {"s8", false, C::C},
  };
  for (const Case& c : cases) {
    // Failing rows expect C::C, the value set here, so a parser that wrote something else on
    // failure would be caught.
    C code = C::C;
    EXPECT_EQ(parse_output_channel_token(c.token, code), c.ok) << c.token;
    EXPECT_EQ(code, c.code) << c.token;
  }
  // Every name and display name parses back to its code.
  for (int v = 0; v <= 20; ++v) {
    const C code = static_cast<C>(v);
    C parsed = C::C;
    EXPECT_TRUE(parse_output_channel_token(output_channel_code_name(code), parsed));
    EXPECT_EQ(parsed, code);
    // Spot1 shows why both names are tried: its code name is Spot1 but its display name is Orange.
    EXPECT_TRUE(channel_token_is_code(code, output_channel_display_name(code)));
  }
  EXPECT_EQ(parse_output_channel_assignment("Blorp"), C::Off);
  EXPECT_EQ(parse_output_channel_assignment("white"), C::W);
}

TEST(OutputChannels, NamesAndPredicates) {
  EXPECT_STREQ(output_channel_display_name(C::Spot1), "Orange");
  EXPECT_STREQ(output_channel_display_name(C::FlOrange), "FL Orange");
  EXPECT_STREQ(output_channel_display_name(C::K), "K");
  EXPECT_STREQ(output_channel_code_name(C::Spot1), "Spot1");
  EXPECT_STREQ(output_channel_code_name(C::Off), "Off");
  EXPECT_STREQ(output_channel_code_name(static_cast<C>(-1)), "Off");
  // Off and negative codes share the result -1, so callers can test a single value for a slot
  // without ink.
  EXPECT_EQ(channel_code_or_invalid(static_cast<C>(-2)), -1);
  EXPECT_EQ(channel_code_or_invalid(C::Off), -1);
  EXPECT_EQ(channel_code_or_invalid(C::FlPurple), 19);
  EXPECT_TRUE(is_process_or_white_channel_code(C::W));
  EXPECT_FALSE(is_non_white_channel_code(C::W));
  EXPECT_TRUE(is_non_white_channel_code(C::FlPurple));
  EXPECT_FALSE(is_spot_or_fluorescent_channel_code(C::Off));
  EXPECT_TRUE(is_spot_or_fluorescent_channel_code(C::Spot1));
}

TEST(OutputChannels, JsonRoundTrip) {
  const auto doc = nlohmann::json::parse(R"(["K", 5, "Blorp", "W"])");
  {
    test::LogCapture log;
    // The number is skipped without a log line and Blorp becomes Off, so W moves up to the third
    // slot; Y,W,Off then come from the default. The index in the message, 2, is the position in
    // the JSON array, not the slot.
    EXPECT_EQ(names(read_output_channel_map_json(doc, kHosonI3200)), "K,Off,W,Y,W,Off");
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"JobSettings: unknown output_channel_map[2] token 'Blorp'; using Off."});
  }
  EXPECT_EQ(names(read_output_channel_map_json(nlohmann::json("K"), kHosonI3200)), "K,C,M,Y,W,Off");
  EXPECT_EQ(names(read_output_channel_map_json(nlohmann::json::array(), kHosonXp600)), "K,C,M,Y,W,Off,Off");
  // Off in the middle must survive, and Violet in the seventh slot keeps the map from being
  // trimmed on reading.
  const OutputChannelMap map{C::K, C::Spot2, C::FlYellow, C::Off, C::W, C::Off, C::Violet};
  const nlohmann::json written = write_output_channel_map_json(map);
  EXPECT_EQ(written.dump(), R"(["K","Spot2","FL Yellow","Off","W","Off","Violet"])");
  EXPECT_EQ(read_output_channel_map_json(written, kHosonI3200), map);
}

// The lookup accepts this stand-alone type, so it needs no more from an image than channels with a
// role and a sample_index.
struct FakeChannel {
  std::uint8_t role;
  std::uint8_t sample_index;
};
struct FakeImage {
  std::vector<FakeChannel> channels;
};

TEST(OutputChannels, FindChannelIndexByRole) {
  const FakeImage image{{{0, 3}, {4, 200}, {4, 7}}};
  // The result is the sample_index of the first match, not its place in the list: role 4 sits at
  // place 1 and gives 200. That value is above 127, so a signed byte could not carry it next to
  // the -1 for no match.
  EXPECT_EQ(find_channel_index_by_role(image, 4), 200);
  EXPECT_EQ(find_channel_index_by_role(image, 0), 3);
  EXPECT_EQ(find_channel_index_by_role(image, 6), -1);
}

}  // namespace
}  // namespace qor
