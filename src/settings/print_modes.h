#pragma once

// Printer targets (controller board + print head), their fixed print-mode
// catalogues, and the print-file extension a target writes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// Values outside the enumerators can only arise in memory; every operation
// treats a board other than BYHX as Hoson and a head other than i1600/xp600 as i3200.
enum class DeviceBoard : std::int32_t { Hoson = 0, BYHX = 1 };
enum class PrintHead : std::int32_t { i3200 = 0, i1600 = 1, xp600 = 2 };

struct PrinterTarget {
  DeviceBoard device_board = DeviceBoard::Hoson;
  PrintHead print_head = PrintHead::i3200;

  friend bool operator==(const PrinterTarget&, const PrinterTarget&) = default;
};

// One row of a catalogue. Only `id` is stored in settings files; the numeric
// fields always come from a catalogue row.
struct PrintMode {
  std::string id;
  std::string label;
  std::int32_t x_dpi = 0;
  std::int32_t y_dpi = 0;
  std::int32_t passes = 0;
  std::int32_t dot_bits = 2;

  friend bool operator==(const PrintMode&, const PrintMode&) = default;
};

// The four catalogues; each lives until the process ends.
const std::vector<PrintMode>& byhx_i3200_print_modes();
const std::vector<PrintMode>& i3200_print_modes();
const std::vector<PrintMode>& i1600_print_modes();
const std::vector<PrintMode>& xp600_print_modes();

const std::vector<PrintMode>& print_mode_catalogue(const PrinterTarget& target);
const std::vector<PrintMode>& head_print_modes_default();  // the i3200 catalogue
const PrintMode& default_print_mode(const PrinterTarget& target);
const PrintMode& default_i3200_print_mode();
std::string default_print_mode_id(const PrinterTarget& target);

// Exact, case-sensitive id match; nullptr when no row has the id.
const PrintMode* find_print_mode(const PrinterTarget& target, std::string_view id);
const PrintMode* find_i3200_print_mode(std::string_view id);

// A row of the target's catalogue: by id, else the first row with the same
// x_dpi, y_dpi and dot_bits, else the target's default row.
PrintMode resolve_print_mode(const PrinterTarget& target, const PrintMode& wanted);

// ".prn" for the BYHX board or the i1600 head, ".prt" otherwise.
std::string print_file_extension(const PrinterTarget& target);

DeviceBoard parse_device_board_token(std::string_view token, std::string_view key, DeviceBoard fallback);
DeviceBoard parse_device_board_key(std::string_view token);
const char* device_board_name(DeviceBoard board);

PrintHead parse_print_head_token(std::string_view token, std::string_view key, PrintHead fallback);
PrintHead parse_print_head_key(std::string_view token);
const char* print_head_name(PrintHead head);

}  // namespace qor
