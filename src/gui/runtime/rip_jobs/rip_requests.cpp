// RIP requests from the selection: the operator's "Send to RIP" and the hot
// folder's automatic RIP both turn preparation rows into RuntimeRipJobRequest
// values here and hand them to the pre-RIP guard. The rule is the RIP jobs'
// (RipJobs::requests_from_selection), over what start_rip_for_selection
// gathers of the other areas; the operation applies its answer.

#include "gui/runtime/rip_jobs/rip_requests.h"

#include "core/display_units.h"
#include "core/file_paths.h"
#include "gui/runtime/main_window_link.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_output_preparation.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/crop_geometry.h"
#include "gui/runtime/workspace/previews/rip_output_preview.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "rip/stream/rip_job_runner.h"
#include "settings/output_naming.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <future>
#include <iterator>
#include <limits>
#include <set>
#include <utility>

namespace qor::gui::runtime {

// Builds the endpoint used when the output goes over TCP. An empty host becomes the loopback
// address, and white space around the host is trimmed, so " printer " gives "printer".
TcpOutputEndpoint tcp_output_endpoint_from_settings(const RipSettings& settings) {
  TcpOutputEndpoint endpoint;
  std::string host = settings.output_tcp_host.empty() ? std::string("127.0.0.1") : settings.output_tcp_host;
  // The cast matters because std::isspace is undefined for negative values, and bytes of non-ASCII
  // UTF-8 text are negative where char is signed.
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t begin = 0;
  std::size_t end = host.size();
  while (begin < end && space(host[begin])) ++begin;
  while (end > begin && space(host[end - 1])) --end;
  endpoint.host = host.substr(begin, end - begin);
  const auto port = settings.output_tcp_port;
  // The range is tested before narrowing: 65536 cast straight to 16 bits would wrap to 0. With the
  // test, 0, -1 and 70000 all give 9100.
  endpoint.port = (port >= 1 && port <= 65535) ? static_cast<std::uint16_t>(port) : std::uint16_t{9100};
  endpoint.safe_transfer_speed = settings.output_tcp_safe_transfer_speed;
  return endpoint;
}

namespace {

constexpr std::int64_t kMaxSheetNumber = std::numeric_limits<std::int32_t>::max();

// Leaves `notice` unset, so start_rip_for_selection builds the failed result straight from these
// two texts. The key comes first here and the message second, the reverse of noticed_failure; both
// are strings, so a swap would still compile.
RipSelectionOutcome plain_failure(const char* key, const char* message) {
  RipSelectionOutcome outcome;
  outcome.key = key;
  outcome.message = message;
  return outcome;
}

// Sets `notice`, which makes start_rip_for_selection report through failed(), the path that also
// receives the areas.
RipSelectionOutcome noticed_failure(std::string message, std::string key) {
  RipSelectionOutcome outcome;
  outcome.notice = true;
  outcome.message = std::move(message);
  outcome.key = std::move(key);
  return outcome;
}

std::string or_default(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

// Compares in 64 bits before narrowing, so a count beyond the 32-bit maximum stays at that maximum
// instead of turning negative.
std::int32_t clamped_sheet_number(std::size_t value) {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(value, static_cast<std::uint64_t>(kMaxSheetNumber)));
}

// Each design of a layout that is on no sheet, once per source, with why:
// "<row title> (<reason>)"; a gang sheet never drops one in silence. The
// nest files among them are added to `rows`.
std::vector<std::string> left_out_designs(const RipSelectionInputs& in, const NestingLayoutResult& layout,
                                          std::vector<LeftOutRow>& rows) {
  // Sources with at least one copy on a sheet. They are not reported, even when further copies of
  // them found no room: with two of three copies placed, the design is not named.
  std::set<std::string> placed;
  for (const NestingSheet& sheet : layout.sheets) {
    for (const NestingPlacement& placement : sheet.placements) placed.insert(placement.source_id);
  }
  std::vector<std::string> named;
  std::set<std::string> seen;
  for (const NestingUnplacedItem& item : layout.unplaced) {
    const std::string& key = item.source_id.empty() ? item.id : item.source_id;
    // The insert into `seen` both tests and records the key. Five unplaced copies of one source
    // give one entry, with the reason of the first.
    if (placed.count(key) != 0 || !seen.insert(key).second) continue;
    const qtui::PreparationRow* row = in.find_row(key);
    // The name falls back in steps: the row's title, the file name of the source, the item's
    // label, and last the key, so an entry has text even when the row is gone.
    std::string name = row != nullptr && !row->title.empty() ? row->title : file_name_utf8(item.source_path);
    if (name.empty()) name = item.label.empty() ? key : item.label;
    const std::string reason = item.reason.empty() ? std::string("not placed") : item.reason;
    named.push_back(name + " (" + reason + ")");
    // Other kinds of row are named in the returned text only; just the nest's own files get a
    // LeftOutRow, which ties the reason to a row id.
    if (row != nullptr && row->row_kind() == qtui::PreparationRowKind::nest_file) rows.push_back({row->id, reason});
  }
  return named;
}

// The nest files the reader refused, each with its cause, when at least one
// other file of the nest can print; empty otherwise. The nest prints
// without them, as its card counts them.
std::vector<LeftOutRow> refused_nest_files(const std::vector<qtui::PreparationRow>& rows, const std::string& nest_id) {
  // One pass collects the refused files and notes whether any file can print. With three files and
  // one warning the result has one entry; with three warnings it is empty.
  std::vector<LeftOutRow> refused;
  bool printable = false;
  for (const auto& member : rows) {
    if (!member.is_nest_file_of(nest_id)) continue;
    if (!member.warning) {
      printable = true;
      continue;
    }
    refused.push_back({member.id, member.detail_text.empty() ? std::string("the file could not be read")
                                                             : member.detail_text});
  }
  // An empty answer tells requests_from_selection that the nest can't go on in part: either
  // nothing was refused or nothing is left to print.
  if (!printable) refused.clear();
  return refused;
}

// A card that prints one design as one file.
bool single_design_card(const qtui::PreparationRow& row) {
  // A quantity of 0 counts as one here. Two copies or two pages make the card take the layout
  // branch of requests_from_selection instead of the single-image one.
  return row.row_kind() == qtui::PreparationRowKind::file && row.quantity <= 1 && row.page_count <= 1;
}

// The sheet takes a design of this size upright, or turned, or not at all.
enum class SheetFit { upright, turned, none };

// Only the width across the sheet is limited; the length is not. On a 4 in sheet, a 3 x 9 design
// is upright, 5 x 3 is turned because its height of 3 fits across, and 5 x 5 gets none.
SheetFit sheet_fit(float width_in, float height_in, float sheet_width_in) {
  const float limit = sheet_width_in + kSheetFitToleranceIn;
  if (!(width_in > limit)) return SheetFit::upright;  // a size that is not a number is left to the engine
  return height_in > limit ? SheetFit::none : SheetFit::turned;
}

// "5.00 x 5.00 in, too wide for the 4.00 in sheet in every orientation".
std::string too_wide_cause(float width_in, float height_in, float sheet_width_in, const std::string& units_name) {
  const DisplayUnits units = parse_display_units(units_name);
  char sheet[64];
  std::snprintf(sheet, sizeof sheet, "%.2f %s", display_units_from_inches(sheet_width_in, units),
                display_units_name(units));
  return format_display_size(width_in, height_in, units, 2) + ", too wide for the " + sheet +
         " sheet in every orientation";
}

// What the command says of the cards it left out: the unreadable ones as
// the metadata check names them, the rest as "Not ripped: <entries>.".
std::string refused_cards_text(const std::vector<std::string>& unreadable, const std::vector<std::string>& too_wide) {
  // The two parts are joined by one space only when both exist. Two wide cards alone give "Not
  // ripped: A (...); B (...).", with no leading space.
  std::string text = unreadable.empty() ? std::string() : unreadable_sources_text(unreadable);
  if (too_wide.empty()) return text;
  std::string entries;
  for (const std::string& entry : too_wide) entries += (entries.empty() ? "" : "; ") + entry;
  return text + (text.empty() ? "" : " ") + "Not ripped: " + entries + ".";
}

}  // namespace

// Maps the state of a source to a code; 0 lets the RIP go on. The order of the tests decides:
// missing metadata gives 1 before anything else, and a row without a source file gives 0 without
// looking at `present` or `changed`. A source that is both absent and changed gives 2, not 3.
std::int32_t rip_source_guard_state(bool has_metadata, bool source_backed, bool present, bool changed) {
  if (!has_metadata) return 1;
  if (!source_backed) return 0;
  if (!present) return 2;
  if (changed) return 3;
  return 0;
}

// Checks the files behind one row just before its request is built. A file-backed row checks
// itself, a nest checks its member files and stops at the first failure, and other kinds pass
// unchecked. On success `message` and `key` are left empty.
bool check_rip_request_sources(RuntimeAreas& areas, const qtui::PreparationRow& row, std::string& message,
                               std::string& key) {
  message.clear();
  key.clear();
  const auto check = [&](const qtui::PreparationRow& source) {
    std::string detail;
    const std::int32_t code = check_rip_source_validity(areas, source, detail);
    if (code == 0) return true;
    // The call in the first parentheses returns a callable bound to `message` and `key`; the
    // second call passes it the code, and its bool becomes the result of the check.
    return describe_rip_source_guard_failure(message, key)(code, detail);
  };
  if (row.is_file_backed()) return check(row);
  if (row.row_kind() != qtui::PreparationRowKind::nest) return true;
  for (const auto& member : areas.preparation().rows()) {
    // A file the reader refused is not printed: its nest's layout leaves it out.
    if (member.is_nest_file_of(row.id) && !member.warning && !check(member)) return false;
  }
  return true;
}

// Takes ownership of the requests and returns without waiting for the guard's answer, which
// arrives through the future given to begin_guard.
void start_pre_rip_guard(RuntimeAreas& areas, std::vector<RuntimeRipJobRequest> requests,
                         std::uintptr_t native_window) {
  // A second RIP while the guard of the first still runs joins its batch:
  // replacing the slot would drop the first requests unseen.
  if (areas.rip_jobs().guard_held()) {
    // Joined requests wait for the evaluation already running; no second one is started, and this
    // call's window handle is not used.
    areas.rip_jobs().join_guard(std::move(requests));
    return;
  }
  // The task copies this shared pointer, which keeps the client alive while it runs. The areas are
  // captured by reference only, so they must outlive the task.
  std::shared_ptr<UpdateClientSeam> client = areas.seams().update_client;
  areas.rip_jobs().begin_guard(std::move(requests), native_window, std::async(std::launch::async, [client, &areas] {
                                   PreRipPolicyGuardResult result;
                                   result.guard = client->evaluate_update_guard(areas);
                                   // Only a mandatory update blocks the RIP; every other guard
                                   // state lets the requests through.
                                   result.allowed = result.guard.state != UpdateGuardState::mandatory_update_required;
                                   return result;
                                 }));
}

// Works in two passes: the first reduces the ids to a list of printable rows, the second turns
// each into a request. Other areas are reached only through the callbacks in `in`. A failure in
// either pass returns its own outcome, so requests built before it are dropped. The exception is a
// card of one design that is unreadable or too wide: it is left out and the rest go on.
RipSelectionOutcome RipJobs::requests_from_selection(std::vector<std::string> row_ids,
                                                     const RipSelectionInputs& in) {
  clear_problem();
  // Ids given by the caller win; the stored selection is used only when none are given.
  if (row_ids.empty()) row_ids = in.selected_ids;
  if (row_ids.empty()) {
    return plain_failure("product_gui_runtime.rip_selection_empty", "No preparation item is selected for RIP.");
  }

  std::vector<std::string> work;
  bool nested_file_selected = false;
  for (const std::string& id : row_ids) {
    const qtui::PreparationRow* row = in.find_row(id);
    if (row == nullptr) return plain_failure("product_gui_runtime.rip_target_missing", "Selected RIP item is missing.");
    if (row->row_kind() == qtui::PreparationRowKind::nest_file) {
      // A nest file chosen together with other rows is skipped quietly. It becomes an error below
      // only when nothing else was chosen.
      nested_file_selected = true;
      continue;
    }
    if (!qtui::is_rip_job_kind(row->row_kind())) {
      return noticed_failure("Selected item type cannot be sent to RIP.", "product_gui_runtime.rip_target_unsupported");
    }
    // Drops repeats while keeping the order in which ids were given: b, a, b becomes b, a. That
    // order is also the order of the requests.
    if (std::find(work.begin(), work.end(), id) == work.end()) work.push_back(id);
  }
  if (work.empty() && nested_file_selected) {
    return noticed_failure("Nested files cannot be sent to RIP directly. Select the parent nest to RIP it.",
                           "product_gui_runtime.rip_nested_file_direct");
  }

  const RipSettings& settings = in.rip_settings;
  const bool to_tcp = output_target_is_tcp(settings);
  const TcpOutputEndpoint endpoint = to_tcp ? tcp_output_endpoint_from_settings(settings) : TcpOutputEndpoint{};

  RipSelectionOutcome outcome;
  // An alias into `outcome`, so the requests are returned with it at the end without a further
  // move.
  std::vector<RuntimeRipJobRequest>& requests = outcome.requests;
  requests.reserve(work.size());
  // Cards of one design left out, each "<name> (<cause>)".
  std::vector<std::string> unreadable_cards;
  std::vector<std::string> too_wide_cards;
  for (auto it = work.begin(); it != work.end(); ++it) {
    const std::string& id = *it;
    // Looked up afresh on each turn, because callbacks run for an earlier row may have changed the
    // rows and left an old pointer dangling.
    const qtui::PreparationRow* row = in.find_row(id);
    if (row == nullptr) return plain_failure("product_gui_runtime.rip_target_missing", "Selected RIP item is missing.");
    if (!qtui::is_rip_job_kind(row->row_kind())) {
      return noticed_failure("Selected item type cannot be sent to RIP.", "product_gui_runtime.rip_target_unsupported");
    }
    const bool card = single_design_card(*row);
    const bool nest = row->row_kind() == qtui::PreparationRowKind::nest;
    std::string error;
    bool readable = in.validate_metadata(id, error);
    std::vector<LeftOutRow> refused_members;
    if (!readable && nest) {
      // The files the reader refused take no place in the nest's layout, as
      // its card counts them: the others print, and the result names them.
      std::vector<std::string> entries;
      // `entries` is not read afterwards; only the answer that the error is about unreadable
      // sources matters. An error of another sort leaves the nest unreadable.
      if (take_unreadable_sources(error, entries)) {
        refused_members = refused_nest_files(in.rows(), id);
        // The nest goes on only if refused_nest_files found both a refused file and a printable
        // one. The refused ones are added to the request's left-out lists further down.
        readable = !refused_members.empty();
      }
    }
    if (!readable) {
      // Only a card that prints one design may be skipped. An unreadable nest, or a card with
      // several copies or pages, ends the whole command.
      if (card && take_unreadable_sources(error, unreadable_cards)) continue;
      // The later selected rows the reader refuses are named with this one,
      // and the cards left out before it.
      std::vector<std::string> unreadable = unreadable_cards;
      // Works on a copy that already holds the cards left out so far, so the message covers the
      // whole selection and the user need not meet the refused files one by one.
      if (take_unreadable_sources(error, unreadable)) {
        for (auto later = std::next(it); later != work.end(); ++later) {
          std::string later_error;
          if (!in.validate_metadata(*later, later_error)) take_unreadable_sources(later_error, unreadable);
        }
        error = unreadable_sources_text(unreadable);
      }
      // The log names each file and why; the failure sets the status line.
      set_problem(or_default(error, "Could not read selected source metadata."));
      RipSelectionOutcome failure = noticed_failure(or_default(error, "Could not read selected source metadata."),
                                                    "product_gui_runtime.rip_source_metadata_unavailable");
      failure.log_lines.push_back("[WARN] " + problem());
      return failure;
    }
    // The check may have stored fresh metadata in the row.
    row = in.find_row(id);
    if (row == nullptr) return plain_failure("product_gui_runtime.rip_target_missing", "Selected RIP item is missing.");
    std::string message;
    std::string key;
    if (!in.check_sources(*row, message, key)) {
      RipSelectionOutcome failure =
          noticed_failure(or_default(message, "RIP source is no longer valid."),
                          key.empty() ? std::string("product_gui_runtime.rip_source_guard_failed") : key);
      failure.log_lines.push_back("[WARN] " + message);
      return failure;
    }

    RuntimeRipJobRequest request;
    request.job_settings = in.job_settings(*row);
    request.single_image = card;
    const float sheet_width = request.job_settings.sheet_width_in;
    // The NaN test is needed because std::max(NaN, 0.01f) returns NaN: its comparison is false and
    // the first argument is kept. Zero and negative widths become 0.01.
    request.sheet_width_in = std::isnan(sheet_width) ? 0.01f : std::max(sheet_width, 0.01f);
    // A print is never wider than the sheet: a design that fits only turned
    // is turned, as the nests turn it; one that fits no way is left out.
    const auto [card_width_in, card_height_in] = in.size_inches(*row);
    // Nests and cards with several copies or pages are not measured here; their layout reports
    // what did not fit.
    const SheetFit fit = card ? sheet_fit(card_width_in, card_height_in, request.sheet_width_in) : SheetFit::upright;
    // This leaves the loop before a job number is taken, so a card that is too wide uses up none.
    if (fit == SheetFit::none) {
      const std::string name = row->title.empty() ? file_name_utf8(row->subtitle) : row->title;
      too_wide_cards.push_back(
          name + " (" + too_wide_cause(card_width_in, card_height_in, request.sheet_width_in, settings.display_units) +
          ")");
      continue;
    }
    // The ids count on even when a later row fails, as the saved workspace's "next_id".
    request.job_number = in.take_job_number();
    // The queue row takes the number after the job's: job 7 has the row "queue:8".
    request.queue_row_id = "queue:" + std::to_string(request.job_number + 1);
    request.row_id = id;
    request.title = row->title.empty() ? id : row->title;
    // Each request gets its own copy, so the label change made for vector nests below does not
    // reach the other jobs.
    request.rip_settings = settings;
    request.send_to_printer = to_tcp;
    request.endpoint = endpoint;

    if (request.single_image) {
      const RuntimeFilePreviewMeta* meta = in.file_meta(*row);
      const std::string path = meta != nullptr && !meta->path.empty() ? meta->path : row->subtitle;
      std::string source = path;
      CropRect source_crop = meta != nullptr && meta->valid ? to_crop_rect(meta->active_crop) : CropRect{};
      // File and crop are replaced together, since a crop measured on the original would cut the
      // wrong area from a file of another pixel size.
      if (meta != nullptr && in.upscaled(row->id)) {
        const ResolvedRipSource prepared = in.processed_source(*row, *meta);
        if (!prepared.error.empty()) return noticed_failure(prepared.error, "product_gui_runtime.rip_source_resolve_failed");
        source = prepared.source_path;
        source_crop = prepared.crop;  // on the upscaled file's own pixels
      }
      if (source.empty()) {
        return plain_failure("product_gui_runtime.rip_source_missing", "Selected RIP item has no source path.");
      }
      // The output is named after the original path when there is one, not after the processed
      // file that may stand in for it as `source`.
      const std::string& named = path.empty() ? source : path;
      const std::string stem = output_stem_of_path(named);
      if (to_tcp) {
        request.output_path =
            tcp_output_temp_file_path(request.job_number, request.job_settings, nullptr, stem.empty() ? request.title : stem);
      } else if (!resolve_job_output_file(named, stem, settings, request.job_settings.target(), request.output_path,
                                          &error)) {
        return noticed_failure(or_default(error, "Cannot prepare RIP output path."),
                               "product_gui_runtime.rip_output_path_failed");
      }
      request.source_paths = {source};
      // As wide as the sheet within the fit tolerance: printed at its width.
      request.item_width_in = std::min(card_width_in, request.sheet_width_in);
      request.item_height_in = card_height_in;
      request.preview_sheets = in.output_preview(*row);
      // A design the list has not drawn yet is decoded by the RIP task, so
      // the output's preview is never an empty sheet.
      request.preview_thumbnail_sources = in.preview_thumbnails(request.preview_sheets, false);
      // From here a turned card stops being a single image and becomes a layout of one sheet. The
      // fields filled for the single image above are rewritten to match.
      if (fit == SheetFit::turned) {
        // One sheet of the design a quarter turned, printed under the same name.
        NestingPlacement placement;
        placement.id = row->id;
        placement.source_id = row->id;
        placement.source_path = source;
        // Width and height are the space taken on the sheet, so they are swapped, while the item
        // sizes keep the design's own orientation. A 5 x 3 design on a 4 in sheet takes 3 across
        // and 5 along.
        placement.width = card_height_in;
        placement.height = card_width_in;
        placement.item_width = card_width_in;
        placement.item_height = card_height_in;
        placement.rotated = true;
        placement.label = source;
        placement.crop = source_crop;
        // The page numbers belong to the original file. When `source` is the processed file they
        // are left at their defaults.
        if (meta != nullptr && meta->valid && source == path) {
          placement.page_index = static_cast<std::int32_t>(meta->page);
          placement.page_count = meta->page_count == 0 ? 1 : static_cast<std::int32_t>(meta->page_count);
        }
        NestingSheet sheet;
        // The design's width now runs along the sheet, so it is the length used: 5 in for the 5 x
        // 3 design.
        sheet.used_length = card_width_in;
        sheet.placements.push_back(std::move(placement));
        request.single_image = false;
        request.sheets = {std::move(sheet)};
        // The base path must be taken before output_path is cleared in the next step.
        request.output_base_path = strip_print_file_extension(request.output_path);
        request.output_path.clear();
        request.source_paths.clear();
      }
    } else {
      if (row->nest_mode == "vector" || row->nest_mode == "vector_grouped") {
        request.rip_settings.sheet_annotations.item_labels_enabled = false;
      }
      // Title, kind, mode and subtitle are copied out now because `row` is given up after the
      // layout is built and must not be read again in this branch.
      const std::string title = request.title;
      const bool is_nest = row->row_kind() == qtui::PreparationRowKind::nest;
      const bool vector = row->nest_mode == "vector" || row->nest_mode == "vector_grouped";
      std::string reference = row->subtitle;
      NestBuildResult build = in.nest_layout(*row);
      row = nullptr;  // the build may touch the rows
      // A build that reports success but holds no sheet is a failure too; later steps rely on at
      // least one sheet.
      if (!build.ok || build.layout.sheets.empty()) {
        return noticed_failure(or_default(build.message, "Could not build RIP sheet layout."),
                               "product_gui_runtime.rip_layout_failed");
      }
      std::vector<NestingSheet>& sheets = build.layout.sheets;
      // The first placement with a path on the first sheet replaces the row's subtitle as
      // reference. The reference supplies the path for the output location and, for anything but a
      // nest, the file name.
      for (const NestingSheet& sheet : sheets) {
        for (const NestingPlacement& placement : sheet.placements) {
          if (!placement.source_path.empty()) {
            reference = placement.source_path;
            break;
          }
        }
        if (!reference.empty()) break;
      }
      if (reference.empty()) {
        return plain_failure("product_gui_runtime.rip_source_missing", "Selected RIP layout has no source path.");
      }
      // Runs after the reference is copied, so the output keeps the name of the laid-out file even
      // if this step changes the paths in the placements.
      if (!in.resolve_layout_sources(sheets, error)) {
        return noticed_failure(or_default(error, "Could not resolve processed RIP sheet sources."),
                               "product_gui_runtime.rip_sheet_source_resolve_failed");
      }
      if (to_tcp) {
        request.output_base_path = tcp_output_job_file_path(request.job_number, title);
      } else {
        // A nest is named by its title, made fit for a file name, since it may hold many files; a
        // card with copies or pages is named after its file.
        const std::string base = is_nest ? sanitize_output_base_name(title) : output_stem_of_path(reference);
        if (!resolve_job_output_location(reference, base, settings, request.output_base_path, &error)) {
          return noticed_failure(or_default(error, "Cannot prepare RIP output base path."),
                                 "product_gui_runtime.rip_output_path_failed");
        }
      }
      for (std::size_t i = 0; i < sheets.size(); ++i) {
        sheets[i].label = title;
        // Sheet numbers count from 0 while the count is the full total: three sheets get 0, 1 and
        // 2, each with a count of 3.
        sheets[i].sheet_number = clamped_sheet_number(i);
        sheets[i].sheet_count = clamped_sheet_number(sheets.size());
      }
      // Must run before the sheets are moved into the request. `sheets` refers into build.layout,
      // and with it emptied, designs that are placed in part would be reported as left out.
      request.left_out = left_out_designs(in, build.layout, request.left_out_rows);
      // The refused files never entered the layout, so left_out_designs can't know them and they
      // are added here. The list is empty unless this is a nest that prints in part.
      for (const LeftOutRow& refused : refused_members) {
        const qtui::PreparationRow* member = in.find_row(refused.row_id);
        if (member == nullptr) continue;
        const std::string name = member->title.empty() ? file_name_utf8(member->subtitle) : member->title;
        request.left_out.push_back(name + " (" + refused.reason + ")");
        request.left_out_rows.push_back(refused);
      }
      request.sheets = std::move(sheets);
      request.preview_sheets = std::move(build.preview_sheets);
      request.preview_thumbnail_sources = in.preview_thumbnails(request.preview_sheets, vector);
    }
    requests.push_back(std::move(request));
  }

  if (!unreadable_cards.empty() || !too_wide_cards.empty()) {
    const std::string refused = refused_cards_text(unreadable_cards, too_wide_cards);
    set_problem(refused);
    // Every card was left out, so the command fails. If both causes occurred, the key is the one
    // for unreadable sources, while the text names both.
    if (requests.empty()) {
      RipSelectionOutcome failure =
          noticed_failure(refused, unreadable_cards.empty() ? "product_gui_runtime.rip_design_too_wide"
                                                            : "product_gui_runtime.rip_source_metadata_unavailable");
      failure.log_lines.push_back("[WARN] " + refused);
      return failure;
    }
    outcome.log_lines.push_back("[WARN] " + refused);
    // The result of the last job names them with its own left-out designs.
    std::vector<std::string>& left_out = requests.back().left_out;
    left_out.insert(left_out.end(), unreadable_cards.begin(), unreadable_cards.end());
    left_out.insert(left_out.end(), too_wide_cards.begin(), too_wide_cards.end());
    outcome.status_text = refused;
  }
  // A successful outcome holds at least one request: `work` was not empty, and the case where
  // every card was left out has already returned.
  outcome.ok = true;
  return outcome;
}

namespace {

// What the RIP jobs' rule reads of the other areas, for one command.
RipSelectionInputs rip_selection_inputs(RuntimeAreas& areas) {
  // The selected ids and the RIP settings are copied once, so they stay the same for the whole
  // command. The rest are callbacks that read the areas when called, which lets the rule see rows
  // updated by its own checks. They hold `areas` by reference, so the inputs must not outlive it.
  RipSelectionInputs in;
  const std::set<std::string>& selected = areas.runtime_state().selected_preparation_ids;
  // The ids come from a std::set, so a RIP of the stored selection runs in sorted id order, not in
  // the order of clicking.
  in.selected_ids.assign(selected.begin(), selected.end());
  in.rip_settings = areas.settings().rip_settings();
  // The explicit return type keeps this a reference; without it the lambda would return a copy of
  // the whole list.
  in.rows = [&areas]() -> const std::vector<qtui::PreparationRow>& { return areas.preparation().rows(); };
  in.find_row = [&areas](const std::string& id) { return find_preparation_row(areas, id); };
  in.validate_metadata = [&areas](const std::string& id, std::string& error) {
    return validate_rip_source_metadata(areas, id, error);
  };
  in.check_sources = [&areas](const qtui::PreparationRow& row, std::string& message, std::string& key) {
    return check_rip_request_sources(areas, row, message, key);
  };
  in.job_settings = [&areas](const qtui::PreparationRow& row) { return effective_job_settings_for_row(areas, row); };
  in.size_inches = [&areas](const qtui::PreparationRow& row) { return row_size_inches(areas, row); };
  in.file_meta = [&areas](const qtui::PreparationRow& row) { return find_row_file_meta(areas, row); };
  in.upscaled = [&areas](const std::string& id) { return areas.row_stores().has_effect(RowEffect::ai_upscale, id); };
  in.processed_source = [&areas](const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta) {
    return prepare_processed_rip_source(areas, row, meta);
  };
  in.output_preview = [&areas](const qtui::PreparationRow& row) { return build_rip_output_preview(areas, row); };
  in.preview_thumbnails = [&areas](std::vector<qtui::PreviewSheet>& sheets, bool vector) {
    return fill_rip_preview_thumbnails(areas, sheets, vector);
  };
  in.nest_layout = [&areas](const qtui::PreparationRow& row) { return build_nest_layout_for_rip(areas, row); };
  in.resolve_layout_sources = [&areas](std::vector<NestingSheet>& sheets, std::string& error) {
    return resolve_rip_layout_source(areas, sheets, error);
  };
  // One call takes two numbers, which is why a request can use job_number + 1 for its queue row
  // without a second call.
  in.take_job_number = [&areas] { return areas.row_numbers().take_pair(); };
  return in;
}

}  // namespace

// Runs the rule first and then applies its outcome to the areas: log lines, status text, guard. An
// "ok" result means the guard has taken the requests, not that printing was allowed.
qtui::CommandResult start_rip_for_selection(RuntimeAreas& areas, std::vector<std::string> row_ids,
                                            const qtui::UiWindowContext& context) {
  RipSelectionOutcome outcome = areas.rip_jobs().requests_from_selection(std::move(row_ids), rip_selection_inputs(areas));
  // Pushed before the result is examined, so the warnings reach the log on failure as well as on
  // partial success.
  for (const std::string& line : outcome.log_lines) areas.runtime_state().push_message(line);
  if (!outcome.ok) {
    if (!outcome.notice) return qtui::make_failed_command_result(outcome.message, outcome.key);
    return failed(areas, outcome.message, outcome.key);
  }
  if (!outcome.status_text.empty()) areas.runtime_state().set_status_text(outcome.status_text);
  start_pre_rip_guard(areas, std::move(outcome.requests), context.native_window);
  return ok_result_and_notify(areas, "product_gui_runtime.rip_started");
}

}  // namespace qor::gui::runtime
