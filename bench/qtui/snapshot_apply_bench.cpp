// Applying a snapshot of 500 preparation rows on the offscreen platform:
//  - the same snapshot again (the periodic refresh's common case: no list is
//    rebuilt, only labels, selection and preview are re-applied), aim under 5 ms;
//  - beside it, one row's text changed in each run (metadata arriving for one
//    file): the rows' signature differs, and the card of that row is renewed;
//  - an import's list of 300 and of 10,000 rows arriving in an empty window
//    (the apply, and the longest the UI thread is held by it or by a turn
//    of the event loop until every card is made), and then one of its rows
//    changed;
//  - imports of 100, 300, 900 and 10,000 rows arriving 400 a poll, as the
//    runtime hands them over (only what changed since the last poll), all
//    selected: the longest apply, the longest event-loop turn between polls,
//    and the longer of the two (the longest a click waits);
//  - the window's cards for imports of 300, 3,000 and 10,000 rows arriving in
//    an empty window, three runs each (min / median / max): the apply, the
//    longest turn until the list has settled (every row in view has its card
//    and no more cards come; ceiling 50 ms), the time until then and the
//    resident memory per row; beside two floors in the same run: the same
//    apply of rows without thumbnails, and a bare list widget taking as many
//    plain items and its model's reset. The snapshot is handed over whole,
//    as the program's poll hands over its fresh one, and the rows'
//    thumbnails are shared buffers, as the runtime's decodes give them; two
//    more figures: rows that each own their pixels, and the apply that takes
//    every row out again;
//  - one row of 300 and of 10,000 changing, as the program's poll hands it
//    over (only that row, and the whole selection): the apply and the turns
//    after it, min / median / max, the 300 rows as the floor.
// "cards" as the only argument runs only the last two.
// Rows carry a 64 x 64 thumbnail, a dpi badge and quantity controls, as
// imported files do. Prints "name value unit" lines.
#include "gui/qtui/main_window/main_window.h"
#include "gui/runtime/preparation_rows_publisher.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/peak_memory.h"
#include "../support/temp_folder.h"
#include "support/preview_fixtures.h"

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// How the rows hold their thumbnails.
enum class Thumbnails { shared, own, none };

qor::qtui::MainWindowSnapshot rows_snapshot(int count, Thumbnails thumbnails = Thumbnails::shared) {
  qor::qtui::MainWindowSnapshot snapshot;
  for (int i = 0; i < count; ++i) {
    qor::qtui::PreparationRow row;
    row.id = "file:" + std::to_string(i + 1);
    row.kind = "file";
    row.title = "design_" + std::to_string(i + 1) + ".png";
    row.subtitle = "/designs/" + row.title;
    row.size_text = "10.00 x 8.00 in";
    row.dpi_text = "300+";
    row.dpi_tag = "dpi:300";
    row.quantity = 1 + i % 5;
    row.update_copies_text();
    if (thumbnails != Thumbnails::none)
      row.thumbnail = qor::test::solid_preview_image(64, 64, 0xFF3070C0u, 0, thumbnails == Thumbnails::shared);
    snapshot.preparation_rows.push_back(std::move(row));
  }
  return snapshot;
}

// Snapshots as the program's runtime hands them to the window: only what
// changed since the list state the window shows.
class ChangesSource {
 public:
  qor::qtui::MainWindowSnapshot poll(const std::vector<qor::qtui::PreparationRow>& rows,
                                     const qor::qtui::PreparationListVersion& shown) {
    publisher_.begin();
    for (qor::qtui::PreparationRow row : rows) publisher_.offer(row);
    publisher_.finish();
    qor::qtui::MainWindowSnapshot snapshot;
    publisher_.fill(snapshot, shown);
    return snapshot;
  }

 private:
  qor::gui::runtime::PreparationRowsPublisher publisher_;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Every row in view has its card.
bool cards_in_view_built(qor::qtui::QtMainWindowPreview& window) {
  QListWidget* list = window.preparation_list();
  const QRect view = list->viewport()->rect();
  const QModelIndex top = list->indexAt(QPoint(1, 1));
  for (int i = top.isValid() ? top.row() : 0; i < list->count(); ++i) {
    const QRect rect = list->visualItemRect(list->item(i));
    if (rect.top() > view.bottom()) break;
    if (rect.intersects(view) && list->itemWidget(list->item(i)) == nullptr) return false;
  }
  return true;
}

int cards_built(qor::qtui::QtMainWindowPreview& window) {
  return static_cast<int>(window.preparation_list()->viewport()->findChildren<QFrame*>(
      QStringLiteral("prepCard"), Qt::FindDirectChildrenOnly).size());
}

// Turns of the event loop until the list has settled: the rows in view have
// their cards and ten turns in a row made no card (a minute at most). The
// longest turn goes to `longest_turn`.
void run_until_cards_settle(qor::qtui::QtMainWindowPreview& window, double& longest_turn) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int quiet = 0;
  int built = cards_built(window);
  while (quiet < 10 && std::chrono::steady_clock::now() < until) {
    const auto t0 = std::chrono::steady_clock::now();
    QApplication::processEvents();
    // Cards let go are deleted as the window's own event loop would.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    longest_turn = std::max(longest_turn, seconds_since(t0));
    const int now = cards_built(window);
    quiet = now == built && cards_in_view_built(window) ? quiet + 1 : 0;
    built = now;
  }
}

struct CardsRun {
  double apply = 0;
  double longest_turn = 0;
  double settled = 0;
  double per_row_kib = 0;
  double scroll_turn = 0;
  double clear = 0;  // every row taken out again
  int cards = 0;
};

// The window's cards for an import arriving whole in an empty window.
CardsRun run_cards(qor::qtui::QtMainWindowPreview& window, const qor::qtui::MainWindowSnapshot& imported) {
  const qor::qtui::MainWindowSnapshot empty;
  window.apply_snapshot(empty);
  double ignored = 0;
  run_until_cards_settle(window, ignored);
  malloc_trim(0);
  // Handed over whole, as the program's poll hands over its fresh snapshot.
  qor::qtui::MainWindowSnapshot handed = imported;
  CardsRun run;
  const double before_kib = static_cast<double>(qor::bench::current_rss_kib());
  const auto t0 = std::chrono::steady_clock::now();
  window.apply_snapshot(std::move(handed));
  run.apply = seconds_since(t0);
  run_until_cards_settle(window, run.longest_turn);
  run.settled = seconds_since(t0);
  malloc_trim(0);
  run.per_row_kib = (static_cast<double>(qor::bench::current_rss_kib()) - before_kib) /
                    static_cast<double>(std::max<std::size_t>(1, imported.preparation_rows.size()));
  run.cards = cards_built(window);
  // Scrolled to the end and back: the rows that come into view get cards.
  for (int value : {window.preparation_list()->verticalScrollBar()->maximum(), 0}) {
    window.preparation_list()->verticalScrollBar()->setValue(value);
    run_until_cards_settle(window, run.scroll_turn);
  }
  const auto t1 = std::chrono::steady_clock::now();
  window.apply_snapshot(empty);
  run.clear = seconds_since(t1);
  run_until_cards_settle(window, ignored);
  return run;
}

// A bare list widget taking `count` plain items at once and its model's reset.
double bare_list_fill(int count) {
  QListWidget list;
  list.resize(300, 700);
  list.show();
  QApplication::processEvents();
  const auto t0 = std::chrono::steady_clock::now();
  const bool blocked = list.model()->blockSignals(true);
  for (int i = 0; i < count; ++i) {
    auto* item = new QListWidgetItem(QStringLiteral("design_%1.png | quantity 1").arg(i + 1));
    item->setSizeHint(QSize(0, 66));
    list.addItem(item);
  }
  list.model()->blockSignals(blocked);
  list.reset();
  list.doItemsLayout();
  return seconds_since(t0);
}

void print_spread(const std::string& name, std::vector<double> values, double scale, const char* unit) {
  std::sort(values.begin(), values.end());
  qor::bench::print_metric((name + "_min").c_str(), scale * values.front(), unit);
  qor::bench::print_metric((name + "_median").c_str(), scale * values[values.size() / 2], unit);
  qor::bench::print_metric((name + "_max").c_str(), scale * values.back(), unit);
}

// The cards for an import of `count` rows, three runs, beside its floors.
void bench_cards(qor::qtui::QtMainWindowPreview& window, int count) {
  const int runs = qor::bench::smoke_run() ? 1 : 3;
  const qor::qtui::MainWindowSnapshot imported = rows_snapshot(count);
  const qor::qtui::MainWindowSnapshot owning = rows_snapshot(count, Thumbnails::own);
  const qor::qtui::MainWindowSnapshot bare = rows_snapshot(count, Thumbnails::none);
  std::vector<CardsRun> shared_runs;
  std::vector<double> apply, turn, settled, memory, scroll, clear, own_apply, floor_apply, floor_list;
  for (int i = 0; i < runs; ++i) {
    const CardsRun run = run_cards(window, imported);
    apply.push_back(run.apply);
    turn.push_back(run.longest_turn);
    settled.push_back(run.settled);
    memory.push_back(run.per_row_kib);
    scroll.push_back(run.scroll_turn);
    clear.push_back(run.clear);
    own_apply.push_back(run_cards(window, owning).apply);
    floor_apply.push_back(run_cards(window, bare).apply);
    floor_list.push_back(bare_list_fill(count));
    shared_runs.push_back(run);
  }
  const std::string name = "qt_cards_" + std::to_string(count) + "_rows";
  qor::bench::print_metric((name + "_cards_made").c_str(), shared_runs.back().cards, "cards");
  print_spread(name + "_memory_per_row", memory, 1.0, "KiB");
  print_spread(name + "_until_settled", settled, 1000.0, "ms");
  print_spread(name + "_apply", apply, 1000.0, "ms");
  print_spread(name + "_longest_turn_after_apply", turn, 1000.0, "ms (ceiling 50)");
  print_spread(name + "_longest_scroll_turn", scroll, 1000.0, "ms (ceiling 50)");
  print_spread(name + "_clear_apply", clear, 1000.0, "ms (every row taken out)");
  print_spread(name + "_apply_rows_owning_their_pixels", own_apply, 1000.0, "ms");
  print_spread(name + "_floor_apply_without_thumbnails", floor_apply, 1000.0, "ms");
  print_spread(name + "_floor_bare_list_fill_and_reset", floor_list, 1000.0, "ms");
  std::sort(apply.begin(), apply.end());
  std::sort(floor_apply.begin(), floor_apply.end());
  std::sort(floor_list.begin(), floor_list.end());
  qor::bench::print_metric((name + "_apply_over_floor_without_thumbnails").c_str(),
                           apply[apply.size() / 2] / floor_apply[floor_apply.size() / 2], "x (medians)");
  qor::bench::print_metric((name + "_apply_over_bare_list_fill").c_str(),
                           apply[apply.size() / 2] / floor_list[floor_list.size() / 2], "x (medians)");
}

// One row of an import of `count` rows changing (its metadata arriving), as
// the program's poll hands it over: the rows changed since the list state
// the window shows, with the whole selection (every row, as an import
// leaves them), the list scrolled to its middle. Five polls: the apply and
// the longest turn after it until the list has settled, min / median / max;
// what a click waits for must follow the one row, not the list.
struct OneRowRuns {
  std::vector<double> apply;
  std::vector<double> turn;
};

OneRowRuns run_one_row_changed(qor::qtui::QtMainWindowPreview& window, int count) {
  window.apply_snapshot(qor::qtui::MainWindowSnapshot{});
  double ignored = 0;
  run_until_cards_settle(window, ignored);
  std::vector<qor::qtui::PreparationRow> rows = rows_snapshot(count).preparation_rows;
  qor::gui::runtime::PreparationRowsPublisher publisher;
  publisher.begin();
  for (qor::qtui::PreparationRow row : rows) publisher.offer(row);
  publisher.finish();
  std::vector<std::string> selected;
  for (const auto& row : rows) selected.push_back(row.id);
  qor::qtui::MainWindowSnapshot first;
  publisher.fill(first, {});
  first.selected_preparation_ids = selected;
  qor::qtui::PreparationListVersion shown = first.preparation_version;
  window.apply_snapshot(std::move(first));
  run_until_cards_settle(window, ignored);
  QScrollBar* scroll = window.preparation_list()->verticalScrollBar();
  scroll->setValue(scroll->maximum() / 2);
  run_until_cards_settle(window, ignored);
  OneRowRuns runs;
  const std::size_t middle = static_cast<std::size_t>(count / 2);
  for (int run = 1; run <= (qor::bench::smoke_run() ? 1 : 5); ++run) {
    publisher.begin_in_place();
    qor::qtui::PreparationRow row = rows[middle];
    row.size_text = "run " + std::to_string(run);
    publisher.replace(row);
    publisher.finish();
    qor::qtui::MainWindowSnapshot poll;
    publisher.fill(poll, shown);
    poll.selected_preparation_ids = selected;
    shown = poll.preparation_version;
    const auto t0 = std::chrono::steady_clock::now();
    window.apply_snapshot(std::move(poll));
    runs.apply.push_back(seconds_since(t0));
    double turn = 0;
    run_until_cards_settle(window, turn);
    runs.turn.push_back(turn);
  }
  return runs;
}

void bench_one_row_changed(qor::qtui::QtMainWindowPreview& window) {
  const OneRowRuns small = run_one_row_changed(window, 300);
  const int count = qor::bench::full_or_smoke(10000, 900);
  const OneRowRuns large = run_one_row_changed(window, count);
  const std::string name = "qt_one_row_changed_of_" + std::to_string(count);
  print_spread(name + "_apply", large.apply, 1000.0, "ms");
  print_spread(name + "_longest_turn_after", large.turn, 1000.0, "ms (ceiling 50)");
  print_spread("qt_one_row_changed_of_300_apply", small.apply, 1000.0, "ms (floor)");
  print_spread("qt_one_row_changed_of_300_longest_turn_after", small.turn, 1000.0, "ms (floor)");
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  qor::bench::print_metric((name + "_apply_over_300").c_str(), median(large.apply) / median(small.apply),
                           "x (medians)");
}

// An import of `count` rows arriving 400 a poll, every arrived row selected
// (as an import leaves them), then polls until every card is built: the
// longest apply, the longest turn of the event loop between polls (the
// cards built in batches), and the median apply.
void bench_arrival_in_batches(qor::qtui::QtMainWindowPreview& window, int count) {
  const qor::qtui::MainWindowSnapshot all = rows_snapshot(count);
  window.apply_snapshot(qor::qtui::MainWindowSnapshot{});
  QApplication::processEvents();
  ChangesSource source;
  qor::qtui::PreparationListVersion shown;
  std::vector<qor::qtui::PreparationRow> rows;
  std::vector<std::string> selected;
  double longest_apply = 0;
  double longest_turn = 0;
  std::vector<double> applies;
  for (std::size_t next = 0; next < all.preparation_rows.size() || applies.size() < 2;) {
    for (std::size_t end = std::min(next + 400, all.preparation_rows.size()); next < end; ++next) {
      rows.push_back(all.preparation_rows[next]);
      selected.push_back(rows.back().id);
    }
    qor::qtui::MainWindowSnapshot snapshot = source.poll(rows, shown);
    snapshot.selected_preparation_ids = selected;
    shown = snapshot.preparation_version;
    auto t0 = std::chrono::steady_clock::now();
    window.apply_snapshot(snapshot);
    const double apply = seconds_since(t0);
    applies.push_back(apply);
    longest_apply = std::max(longest_apply, apply);
    // The event loop between two polls: each turn is one wait for a click.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < until) {
      t0 = std::chrono::steady_clock::now();
      QApplication::processEvents();
      longest_turn = std::max(longest_turn, seconds_since(t0));
    }
  }
  std::sort(applies.begin(), applies.end());
  const std::string name = "qt_apply_snapshot_arrival_" + std::to_string(count) + "_rows_400_per_poll";
  qor::bench::print_metric((name + "_longest_apply").c_str(), 1000.0 * longest_apply, "ms");
  qor::bench::print_metric((name + "_longest_event_loop_turn").c_str(), 1000.0 * longest_turn, "ms");
  qor::bench::print_metric((name + "_median_apply").c_str(), 1000.0 * applies[applies.size() / 2], "ms");
  // What a click waits for at worst: an apply or a turn between polls.
  qor::bench::print_metric((name + "_longest_ui_stall").c_str(), 1000.0 * std::max(longest_apply, longest_turn), "ms");
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string dir = qor::bench::make_bench_folder("zelvo_snapshot_apply_bench");
  setenv("ZELVO_CONFIG_HOME", dir.c_str(), 1);
  QApplication app(argc, argv);

  qor::qtui::MainWindowSnapshot snapshot = rows_snapshot(500);
  qor::qtui::MainWindowCallbacks callbacks;
  callbacks.auto_refresh = false;
  qor::qtui::QtMainWindowPreview window(qor::qtui::MainWindowSnapshot{}, std::move(callbacks));
  window.resize(1240, 780);
  window.show();
  QApplication::processEvents();
  const bool cards_only = argc > 1 && std::string(argv[1]) == "cards";
  for (const int count : {300, qor::bench::full_or_smoke(3000, 600), qor::bench::full_or_smoke(10000, 900)})
    bench_cards(window, count);
  bench_one_row_changed(window);
  if (cards_only) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
  }
  window.apply_snapshot(snapshot);
  QApplication::processEvents();

  const double unchanged = qor::bench::best_seconds(7, [&] { window.apply_snapshot(snapshot); });
  int run = 0;
  const double rebuilt = qor::bench::best_seconds(5, [&] {
    snapshot.preparation_rows.front().size_text = "run " + std::to_string(++run);
    window.apply_snapshot(snapshot);
  });
  qor::bench::print_metric("qt_apply_snapshot_unchanged_500_rows", 1000.0 * unchanged, "ms");
  qor::bench::print_metric("qt_apply_snapshot_rebuild_500_cards", 1000.0 * rebuilt, "ms");
  qor::bench::print_metric("qt_apply_snapshot_rebuild_ratio", rebuilt / unchanged, "x");

  for (const int count : {300, qor::bench::full_or_smoke(10000, 600)}) {
    qor::qtui::MainWindowSnapshot imported = rows_snapshot(count);
    const std::string name = "qt_apply_snapshot_import_" + std::to_string(count) + "_rows";
    double arrival = 1e30;
    double longest_turn = 0;
    for (int i = 0; i < (qor::bench::smoke_run() ? 1 : 3); ++i) {
      window.apply_snapshot(qor::qtui::MainWindowSnapshot{});
      QApplication::processEvents();
      auto t0 = std::chrono::steady_clock::now();
      window.apply_snapshot(imported);
      arrival = std::min(arrival, seconds_since(t0));
      // The turns that follow, until the list has settled.
      run_until_cards_settle(window, longest_turn);
    }
    const double one_changed = qor::bench::best_seconds(5, [&] {
      imported.preparation_rows[static_cast<std::size_t>(count / 2)].size_text = "run " + std::to_string(++run);
      window.apply_snapshot(imported);
    });
    qor::bench::print_metric((name + "_arrival").c_str(), 1000.0 * arrival, "ms");
    // What a click waits for at worst: the apply or a turn after it.
    qor::bench::print_metric((name + "_longest_ui_stall").c_str(), 1000.0 * std::max(arrival, longest_turn), "ms");
    qor::bench::print_metric((name + "_one_row_changed").c_str(), 1000.0 * one_changed, "ms");
    qor::bench::print_metric((name + "_one_row_changed_per_row").c_str(), 1e6 * one_changed / count, "us");
  }
  for (const int count : {100, 300, 900, qor::bench::full_or_smoke(10000, 600)}) bench_arrival_in_batches(window, count);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
