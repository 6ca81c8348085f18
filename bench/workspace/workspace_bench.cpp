// The preparation list operations on a 5,000-row list: moving 1,000 and
// 5,000 files into a nest, removing a nest of 1,000 files, refreshing every
// row's texts and selecting 5,000 ids, each beside one copy of the row
// vector in the same run. The move should grow near-linearly (the
// 5000/1000 ratio at most about 6). Prints "name value unit" lines.
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_lookups.h"
#include "gui/runtime/workspace/row_operations.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using qor::bench::best_ms;
using qor::gui::runtime::ProductQtRuntimeService;
using Rows = std::vector<qor::qtui::PreparationRow>;

constexpr int kRows = 5000;

// Ids count from 1, so 5,000 rows run from "file:1" to "file:5000". The copies text is updated
// after the quantity is set, and the row is moved into the list last.
Rows file_rows(int count) {
  Rows rows;
  for (int i = 1; i <= count; ++i) {
    qor::qtui::PreparationRow row;
    row.id = "file:" + std::to_string(i);
    row.kind = "file";
    row.title = "Design " + std::to_string(i) + ".png";
    row.thumbnail_path = "/in/design_" + std::to_string(i) + ".png";
    row.quantity = 1;
    row.update_copies_text();
    rows.push_back(std::move(row));
  }
  return rows;
}

// Gives the ids of the first rows in list order. A count above the list's size yields the whole
// list rather than reading past its end.
std::vector<std::string> ids_of(const Rows& rows, std::size_t count) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count && i < rows.size(); ++i) ids.push_back(rows[i].id);
  return ids;
}

}  // namespace

int main() {
  qor::gui::runtime::install_runtime_update_client();  // as the program does at start
  const std::string home = qor::bench::make_bench_folder("workspace_bench");
  ::setenv("ZELVO_CONFIG_HOME", home.c_str(), 1);
  qor::gui::runtime::reset_runtime_seams();
  ProductQtRuntimeService service;
  const Rows list = file_rows(kRows);
  for (const auto& row : list) {
    // The figures agree with each other: 3000 px at 300 dpi is 10 in on both sides.
    auto& meta = service.row_stores().edit_file_meta(row.id);
    meta.valid = true;
    meta.width_px = meta.height_px = 3000;
    meta.dpi_x = meta.dpi_y = 300.0f;
    meta.width_in = meta.height_in = 10.0f;
  }
  // Held as a separate value, since the reset below empties the store and then fills it again from
  // here.
  const auto meta = service.row_stores().row_file_meta();
  // Puts back the rows, their metadata and the numbering, because the timed operations change the
  // service and each run has to start from the same list. The numbering restarts at 5001, one past
  // the highest file id.
  const auto reset = [&] {
    service.preparation().assign(list);
    service.row_stores().clear_file_meta();
    for (const auto& [id, entry] : meta) service.row_stores().edit_file_meta(id) = entry;
    service.row_numbers().reset(kRows + 1);
  };
  std::size_t sink = 0;

  // The baseline for the ratios below: one full copy of the 5,000 rows. Adding its size to the
  // sink gives the copy a visible use.
  const double copy = best_ms(5, [] {}, [&] {
    Rows copied = list;
    sink += copied.size();
  });
  // Building the id list is part of the timed body here and in the 5,000-file case, so both
  // figures include it. The call needs no namespace because the service argument lets the compiler
  // look in qor::gui::runtime.
  const double move_1000 = best_ms(5, reset, [&] {
    sink += move_files_to_nest(service, ids_of(list, 1000), "", false, false).size();
  });
  const double move_5000 = best_ms(5, reset, [&] {
    sink += move_files_to_nest(service, ids_of(list, 5000), "", false, false).size();
  });
  // The setup builds a fresh nest of 1,000 files for each run, as the body removes it. The body
  // takes the id of whatever row is first, so the figure stands for removing a nest only as long
  // as the move puts the new nest at the front.
  const double remove_nest = best_ms(
      5,
      [&] {
        reset();
        move_files_to_nest(service, ids_of(list, 1000), "", false, false);
      },
      [&] {
        sink += remove_preparation_row(service, service.preparation().rows().front().id, "bench", false) ? 1 : 0;
      });
  const double refresh = best_ms(5, reset, [&] {
    refresh_row_subtitles(service);
    // Reading a text from the last row ties the sink to the refreshed rows.
    sink += service.preparation().rows().back().size_text.size();
  });
  // Built once outside the timed body, unlike the id lists of the moves, so the figure covers the
  // selection alone.
  const auto all_ids = ids_of(list, 5000);
  const double select = best_ms(5, reset, [&] {
    // The namespace is written out because neither argument's type belongs to qor::gui::runtime,
    // so the compiler would not find the function by itself.
    sink += qor::gui::runtime::apply_selection_ids(service.preparation().rows(), all_ids).ids.size();
  });

  // A copy too fast for the clock would measure 0, and the ratio is then printed as 0 instead of
  // dividing by it.
  const auto ratio = [&](double ms) { return copy > 0 ? ms / copy : 0.0; };
  qor::bench::print_metric("workspace_copy_5000_rows_baseline", copy, "ms");
  qor::bench::print_metric("workspace_move_1000_files_to_nest", move_1000, "ms");
  qor::bench::print_metric("workspace_move_1000_files_over_copy", ratio(move_1000), "ratio");
  qor::bench::print_metric("workspace_move_5000_files_to_nest", move_5000, "ms");
  qor::bench::print_metric("workspace_move_5000_files_over_copy", ratio(move_5000), "ratio");
  // Five times the files should cost about five times as much: 10 ms against 55 ms prints 5.5,
  // while quadratic growth would come near 25.
  qor::bench::print_metric("workspace_move_5000_over_1000", move_1000 > 0 ? move_5000 / move_1000 : 0.0, "ratio");
  qor::bench::print_metric("workspace_remove_nest_of_1000_files", remove_nest, "ms");
  qor::bench::print_metric("workspace_remove_nest_over_copy", ratio(remove_nest), "ratio");
  qor::bench::print_metric("workspace_refresh_row_subtitles_5000", refresh, "ms");
  qor::bench::print_metric("workspace_refresh_row_subtitles_over_copy", ratio(refresh), "ratio");
  qor::bench::print_metric("workspace_select_5000_ids", select, "ms");
  qor::bench::print_metric("workspace_select_5000_ids_over_copy", ratio(select), "ratio");
  // The exit code depends on the sink, which makes the summed results observable. The baseline
  // copies alone add 5,000 per run, so a zero means that the bodies did no work.
  return sink == 0 ? 1 : 0;
}
