/*
 * Chooses print modes for a printer target and turns text tokens into boards and heads. The
 * catalogues are static tables built on first use and not changed afterwards, so lookups hand out
 * references and pointers straight into them. Selection tests the board first and looks at the
 * head only when the board is not BYHX. Lookup by id can come back empty, while resolving a mode
 * ends in some row of the target's catalogue.
 */
#include "settings/print_modes.h"

#include "settings/job_tokens.h"

namespace qor {
namespace {

// Every catalogue row is built here, so all of them carry 2 dot bits.
PrintMode row(const char* id, const char* label, int x, int y, int passes) {
  return PrintMode{id, label, x, y, passes, 2};
}

bool is_byhx(const PrinterTarget& t) { return t.device_board == DeviceBoard::BYHX; }

}  // namespace

// The local static is initialised once, even when several threads make the first call, and the
// reference stays valid until the process ends.
const std::vector<PrintMode>& byhx_i3200_print_modes() {
  static const std::vector<PrintMode> modes{
      row("byhx_i3200_720x1800_6pass", "720x1800 6PASS (BYHX i3200)", 720, 1800, 6),
  };
  return modes;
}

// Row order matters: the defaults below take index 5, the 720x1800 6PASS row, so a row inserted
// before it would silently change the default.
const std::vector<PrintMode>& i3200_print_modes() {
  static const std::vector<PrintMode> modes{
      row("360x1200_2pass", "360x1200 2PASS", 360, 1200, 2),
      row("360x1800_3pass", "360x1800 3PASS", 360, 1800, 3),
      row("360x2400_4pass", "360x2400 4PASS", 360, 2400, 4),
      row("360x3600_6pass", "360x3600 6PASS", 360, 3600, 6),
      row("720x1200_4pass", "720x1200 4PASS", 720, 1200, 4),
      row("720x1800_6pass", "720x1800 6PASS", 720, 1800, 6),
      row("720x2400_8pass", "720x2400 8PASS", 720, 2400, 8),
  };
  return modes;
}

// Index 2 is this head's default, so new rows belong at the end.
const std::vector<PrintMode>& i1600_print_modes() {
  static const std::vector<PrintMode> modes{
      row("i1600_720x900_observed", "720x900 (observed 5-slot)", 720, 900, 6),
      row("i1600_720x1200_observed", "720x1200 (observed 5-slot)", 720, 1200, 8),
      row("i1600_720x1800_observed", "720x1800 (observed 5-slot)", 720, 1800, 12),
  };
  return modes;
}

// Index 8, the 720x720 row, is the default and must keep its position.
const std::vector<PrintMode>& xp600_print_modes() {
  static const std::vector<PrintMode> modes{
      row("xp600_360x360", "360x360 2PASS", 360, 360, 2),
      row("xp600_360x540", "360x540 3PASS", 360, 540, 3),
      row("xp600_360x720", "360x720 4PASS", 360, 720, 4),
      row("xp600_360x1080", "360x1080 6PASS", 360, 1080, 6),
      row("xp600_360x1440", "360x1440 8PASS", 360, 1440, 8),
      row("xp600_360x2160", "360x2160 12PASS", 360, 2160, 12),
      row("xp600_720x360", "720x360 4PASS", 720, 360, 4),
      row("xp600_720x540", "720x540 6PASS", 720, 540, 6),
      row("xp600_720x720", "720x720 8PASS (XP600 standard)", 720, 720, 8),
      row("xp600_720x1080", "720x1080 12PASS", 720, 1080, 12),
      row("xp600_720x1440", "720x1440 16PASS", 720, 1440, 16),
      row("xp600_720x2160", "720x2160 24PASS", 720, 2160, 24),
  };
  return modes;
}

// The board outranks the head: a BYHX target with an xp600 head still gets the BYHX catalogue.
const std::vector<PrintMode>& print_mode_catalogue(const PrinterTarget& target) {
  if (is_byhx(target)) return byhx_i3200_print_modes();
  switch (target.print_head) {
    case PrintHead::i1600: return i1600_print_modes();
    case PrintHead::xp600: return xp600_print_modes();
    default: return i3200_print_modes();
  }
}

const std::vector<PrintMode>& head_print_modes_default() { return i3200_print_modes(); }

// Must branch exactly as print_mode_catalogue does, otherwise a target's default would not be a
// row of its own catalogue.
const PrintMode& default_print_mode(const PrinterTarget& target) {
  if (is_byhx(target)) return byhx_i3200_print_modes()[0];
  switch (target.print_head) {
    case PrintHead::i1600: return i1600_print_modes()[2];
    case PrintHead::xp600: return xp600_print_modes()[8];
    default: return i3200_print_modes()[5];
  }
}

const PrintMode& default_i3200_print_mode() { return i3200_print_modes()[5]; }

std::string default_print_mode_id(const PrinterTarget& target) { return default_print_mode(target).id; }

// The pointer refers to a row of a static catalogue, so the caller may keep it but must not free
// it.
const PrintMode* find_print_mode(const PrinterTarget& target, std::string_view id) {
  for (const PrintMode& m : print_mode_catalogue(target)) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

const PrintMode* find_i3200_print_mode(std::string_view id) {
  for (const PrintMode& m : i3200_print_modes()) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// Passes are not compared, so a change of head can alter them. The 12-pass i1600 720x1800 row
// resolved for an i3200 head finds no id match, then matches 720x1800 6PASS by resolution. For an
// xp600 head no row is 720x1800, so the result is the 720x720 default.
PrintMode resolve_print_mode(const PrinterTarget& target, const PrintMode& wanted) {
  if (const PrintMode* by_id = find_print_mode(target, wanted.id)) return *by_id;
  for (const PrintMode& m : print_mode_catalogue(target)) {
    if (m.x_dpi == wanted.x_dpi && m.y_dpi == wanted.y_dpi && m.dot_bits == wanted.dot_bits) return m;
  }
  return default_print_mode(target);
}

std::string print_file_extension(const PrinterTarget& target) {
  return is_byhx(target) || target.print_head == PrintHead::i1600 ? ".prn" : ".prt";
}

// The token is matched in normalised form, but the log receives the raw text, together with the
// name of the fallback used.
DeviceBoard parse_device_board_token(std::string_view token, std::string_view key, DeviceBoard fallback) {
  const std::string t = normalize_job_token(token);
  if (t == "hoson") return DeviceBoard::Hoson;
  if (t == "byhx") return DeviceBoard::BYHX;
  log_unknown_job_token(key, token, device_board_name(fallback));
  return fallback;
}

DeviceBoard parse_device_board_key(std::string_view token) {
  return parse_device_board_token(token, "device_board", DeviceBoard::Hoson);
}

const char* device_board_name(DeviceBoard board) { return board == DeviceBoard::BYHX ? "BYHX" : "Hoson"; }

PrintHead parse_print_head_token(std::string_view token, std::string_view key, PrintHead fallback) {
  const std::string t = normalize_job_token(token);
  if (t == "i3200") return PrintHead::i3200;
  if (t == "i1600") return PrintHead::i1600;
  if (t == "xp600") return PrintHead::xp600;
  log_unknown_job_token(key, token, print_head_name(fallback));
  return fallback;
}

PrintHead parse_print_head_key(std::string_view token) {
  return parse_print_head_token(token, "print_head", PrintHead::i3200);
}

const char* print_head_name(PrintHead head) {
  switch (head) {
    case PrintHead::i1600: return "i1600";
    case PrintHead::xp600: return "xp600";
    default: return "i3200";
  }
}

}  // namespace qor
