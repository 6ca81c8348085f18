/*
 * Sends a job's files one after another on the calling thread and gathers the outcome in one
 * completion, with a result for each item that was begun. While a file is under way the sender
 * calls back into the progress function and a diagnostic handler; both write to the file's
 * TcpSendFileWork, which the loop reads once the sender returns or throws to settle how the file
 * counts. The UI thread follows along through job.progress_state under its mutex, and a file's
 * first report can wait there for its connection to be recorded. A cancel lets the loop go on to
 * the next file; another failure ends the job.
 */
#include "gui/runtime/rip_jobs/tcp_send/tcp_send_task.h"

#include "core/file_paths.h"
#include "gui/runtime/main_window_link.h"
#include "gui/runtime/rip_jobs/delivery/tcp_output.h"
#include "gui/runtime/rip_jobs/printexp_telemetry.h"
#include "gui/runtime/rip_jobs/rip_output_preparation.h"
#include "gui/runtime/runtime_telemetry.h"
#include "rip/stream/stream_rip.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

namespace qor::gui::runtime {
namespace {

// Collects the pairs in memory, so a chain that does not end in write() logs nothing. Values go in
// as they are, without quotes.
class TraceLine {
 public:
  explicit TraceLine(const char* event) : text_(std::string("event=") + event) {}
  TraceLine& add(const char* key, const std::string& value) {
    text_ += ' ';
    text_ += key;
    text_ += '=';
    text_ += value;
    return *this;
  }
  // Callers cast counts to std::uint64_t, because where std::size_t is a different type the call
  // would be ambiguous between the integer overloads.
  TraceLine& add(const char* key, std::uint64_t value) { return add(key, std::to_string(value)); }
  TraceLine& add(const char* key, std::int32_t value) { return add(key, std::to_string(value)); }
  TraceLine& flag(const char* key, bool value) { return add(key, std::string(value ? "1" : "0")); }
  void write() const { append_runtime_trace_line(text_); }

 private:
  std::string text_;
};

// A whole of 0 gives no ratio, so the sender's own percent is used instead. The product is taken
// in double, where a large byte count times 100 cannot wrap: 50 of 200 gives 25.0 before the
// clamp.
std::int32_t percent_of(std::uint64_t part, std::uint64_t whole, float fallback) {
  if (whole == 0) return clamp_progress_percent(fallback);
  return clamp_progress_percent(static_cast<float>(static_cast<double>(part) * 100.0 / static_cast<double>(whole)));
}

// Names of the early snapshot that are new or whose numbers or kind changed
// since the snapshot taken before the send.
std::vector<std::string> changed_capture_names(const PrintExpCaptureSnapshot& before,
                                               const PrintExpCaptureSnapshot& now) {
  // The map points into before.entries, which must stay unchanged while it is used.
  std::map<std::string, const PrintExpCaptureEntry*> earlier;
  for (const auto& entry : before.entries) earlier.emplace(entry.name, &entry);
  std::vector<std::string> names;
  // Only the present entries are walked, so a name that has vanished since the first snapshot is
  // not reported.
  for (const auto& entry : now.entries) {
    const auto it = earlier.find(entry.name);
    if (it == earlier.end() || it->second->size != entry.size || it->second->write_time != entry.write_time ||
        it->second->file_count != entry.file_count || it->second->kind != entry.kind) {
      names.push_back(entry.name);
    }
  }
  return names;
}

// Before the first byte of the file: until the UI thread has written the
// connection to "state.json", a kill leaves a record that says nothing went.
void wait_for_connection_record(const TcpOutputSendJob& job, const TcpOutputSendItem& item,
                                const TcpSendFileWork& work) {
  // Dereferenced without a check: the caller makes sure that progress_state is set.
  RuntimeTcpOutputSendProgressState& state = *job.progress_state;
  const auto deadline = std::chrono::steady_clock::now() + job.connection_record_wait;
  std::unique_lock lock(state.mutex);
  // The count runs over the whole task, so the third connection goes on once connections_recorded
  // has reached 3. A wake without that progress just loops.
  while (state.connections_recorded < work.connection_number) {
    // Sleeps in slices of at most 50 ms, so that a cancel is noticed even if nobody signals. With
    // a wait of 120 ms and no signal the slices end at about 50, 100 and 120 ms. Reaching the
    // deadline is no error: the send goes on without the record.
    if (state.recorded.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                               std::chrono::milliseconds(50))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    // The mutex is released for the cancel check, so the UI thread can get at the progress state
    // meanwhile. A cancel only ends this wait; stopping the transfer is left to the cancel
    // callback handed to the sender.
    lock.unlock();
    const bool cancelled = tcp_output_send_cancelled(job.cancel_state, item, work.file_index);
    lock.lock();
    if (cancelled) return;
  }
}

}  // namespace

// Either sign of a complete hand-over will do, one from the progress reports and the other from
// the diagnostics. A close or reset without such a sign does not confirm, and neither does
// "printer_no_response_timeout": that file can count as sent but not as confirmed.
bool tcp_send_file_confirmed(const TcpSendFileWork& work) {
  return (work.handed_over || work.send_complete) && (work.end_stage == "printer_eof" || work.end_stage == "printer_reset");
}

// Runs inside send_file, so the time spent here, for a snapshot or the connection wait, holds up
// the sender.
void on_tcp_output_send_progress(const TcpOutputSendJob& job, const TcpDeliveryOperations& ops, TcpSendFileWork& work,
                                 const TcpOutputProgress& p) {
  const TcpOutputSendItem& item = job.items[work.item_index];
  const std::string name = file_name_utf8(item.files[work.file_index]);

  if (job.capture.enabled && !work.early_snapshot_taken) {
    // The snapshot is due at the file's size or 8 MiB, whichever is less: a 3 MiB file is looked
    // at when all 3 MiB are reported, a 20 MiB file at 8 MiB. An unknown size of 0 counts as 8
    // MiB.
    const std::uint64_t threshold =
        std::max<std::uint64_t>(1, std::min(work.size > 0 ? work.size : kEarlyCaptureSnapshotBytes,
                                            kEarlyCaptureSnapshotBytes));
    if (p.bytes >= threshold) {
      // Set before the attempt, so a failed snapshot is not repeated for this file.
      work.early_snapshot_taken = true;
      work.early = ops.snapshot_capture(job.capture);
      // Without two good snapshots there is nothing to compare, and the list stays empty.
      if (work.before_send.ok && work.early.ok) work.changed_names = changed_capture_names(work.before_send, work.early);
      TraceLine("printexp_capture_snapshot")
          .add("stage", std::string("early_send"))
          .flag("ok", work.early.ok)
          .add("entries", static_cast<std::uint64_t>(work.early.entries.size()))
          .add("changed_roots", static_cast<std::uint64_t>(work.changed_names.size()))
          .add("bytes", p.bytes)
          .add("reason", work.early.reason)
          .add("name", name)
          .write();
    }
  }
  if (p.total != 0) work.size = p.total;

  // The finished files of the item are the base: with 30 MB finished, 10 MB of this file and an
  // item total of 80 MB, the item stands at 50 %.
  const std::uint64_t item_bytes = work.item_sent_bytes + p.bytes;
  const std::uint64_t item_total = item.total_bytes != 0 ? item.total_bytes : item_bytes;
  const std::int32_t item_percent = percent_of(item_bytes, item_total, p.percent);
  const std::int32_t file_percent = percent_of(p.bytes, p.total, p.percent);
  // A total of 0 means that none was reported; without that test a report of 0 of 0 bytes would
  // pass for a finished hand-over.
  const bool waiting = p.total != 0 && p.bytes >= p.total;
  // Stays set for the rest of the file. It later decides whether a cancel still counts the file as
  // sent.
  if (waiting) work.handed_over = true;
  // A later report with a smaller number must not take back what was already acknowledged.
  work.acknowledged = std::max(work.acknowledged, p.acknowledged);

  if (job.progress_state) {
    RuntimeTcpOutputSendProgress record;
    record.item_id = item.id;
    record.output_ids = item.output_ids;
    record.file_output_ids = item.file_output_ids;
    record.title = item.title;
    record.file_name = name;
    record.item_number = work.item_index + 1;
    record.item_count = job.items.size();
    record.file_number = work.file_index + 1;
    record.file_count = item.files.size();
    record.item_bytes = item_bytes;
    record.item_total_bytes = item_total;
    record.file_bytes = p.bytes;
    record.file_total_bytes = p.total;
    record.item_percent = item_percent;
    record.file_percent = file_percent;
    record.waiting = waiting;
    record.connected = true;  // the sender reports only once connected
    record.connection_number = work.connection_number;
    record.file_taken_bytes = work.acknowledged;
    record.item_taken_bytes = work.item_sent_bytes + work.acknowledged;
    // The record is filled before locking, so the UI thread is held up only for the move. The lock
    // must end with this block, as wait_for_connection_record locks the same mutex.
    const std::lock_guard lock(job.progress_state->mutex);
    record.revision = ++job.progress_state->updates;
    job.progress_state->progress = std::move(record);
  }
  // The first report asks for a refresh almost at once, because the UI thread has to record the
  // connection that the wait below is for. Later reports leave 250 ms.
  const bool first_report = !work.connection_reported;
  work.connection_reported = true;
  qtui::request_main_window_refresh(first_report ? 1 : 250);
  // A connection_record_wait of zero turns the wait off.
  if (first_report && job.progress_state && job.connection_record_wait.count() > 0) {
    wait_for_connection_record(job, item, work);
  }

  // Integer division groups the percents in tens, so 30 to 39 share step 3 and give one line. The
  // step starts at -1 for each file, so its first report is logged even at 0 %.
  const std::int32_t step = item_percent / 10;
  if (step != work.last_logged_step) {
    work.last_logged_step = step;
    TraceLine("tcp_output_send_progress")
        .add("item", static_cast<std::uint64_t>(work.item_index + 1))
        .add("items", static_cast<std::uint64_t>(job.items.size()))
        .add("file", static_cast<std::uint64_t>(work.file_index + 1))
        .add("files", static_cast<std::uint64_t>(item.files.size()))
        .add("pct", item_percent)
        .add("bytes", item_bytes)
        .add("total", item_total)
        .flag("waiting", waiting)
        .add("name", name)
        .write();
  }
}

// Each file ends in one of the handlers below or in a plain return of the sender, and its outcome
// goes into vectors that run parallel to item.files.
RuntimeTcpOutputSendCompletion run_tcp_output_send_task(TcpOutputSendJob job, const TcpDeliveryOperations& ops) {
  RuntimeTcpOutputSendCompletion completion;
  std::uint64_t file_total = 0;
  std::uint64_t byte_total = 0;
  for (const auto& item : job.items) {
    file_total += item.files.size();
    byte_total += item.total_bytes;
  }
  TraceLine("tcp_output_send_start")
      .add("items", static_cast<std::uint64_t>(job.items.size()))
      .add("files", file_total)
      .add("bytes", byte_total)
      .add("endpoint", job.endpoint_text)
      .write();

  // Not reset between items: if the first item sends two files, the second item's first file is
  // connection 3. Files skipped by a cancel take no number.
  std::uint64_t connections = 0;
  for (std::size_t i = 0; i < job.items.size(); ++i) {
    const TcpOutputSendItem& item = job.items[i];
    TcpOutputSendItemResult result;
    result.item = item;
    // Files that are never reached after a failure keep these defaults: not sent, not cancelled,
    // nothing taken.
    result.file_sent.assign(item.files.size(), false);
    result.file_cancelled.assign(item.files.size(), false);
    result.file_confirmed.assign(item.files.size(), false);
    result.file_unconfirmed.assign(item.files.size(), false);
    result.file_taken_bytes.assign(item.files.size(), 0);
    bool failed = false;
    std::uint64_t item_sent_bytes = 0;

    for (std::size_t j = 0; j < item.files.size(); ++j) {
      const std::string& path = item.files[j];
      // The cancel is asked for each file and the loop continues instead of breaking, so every
      // remaining file gets its own answer.
      if (tcp_output_send_cancelled(job.cancel_state, item, j)) {
        result.file_cancelled[j] = true;
        result.cancelled = true;
        completion.ok = false;
        completion.cancelled = true;
        continue;
      }
      TcpSendFileWork work;
      work.connection_number = ++connections;
      work.item_index = i;
      work.file_index = j;
      work.item_sent_bytes = item_sent_bytes;
      work.size = path.empty() ? 0 : file_size_or_zero(path);
      // Reads work.size when called, by which time the sender's total may have replaced the size
      // read from disk. The sum becomes the base of the next file's item progress.
      const auto add_sent_size = [&] {
        item_sent_bytes += work.size != 0 ? work.size : file_size_or_zero(path);
      };

      try {
        if (job.capture.enabled) {
          work.before_send = ops.snapshot_capture(job.capture);
          TraceLine("printexp_capture_snapshot")
              .add("stage", std::string("before_send"))
              .flag("ok", work.before_send.ok)
              .add("entries", static_cast<std::uint64_t>(work.before_send.entries.size()))
              .add("reason", work.before_send.reason)
              .add("name", file_name_utf8(path))
              .write();
        }
        const TcpOutputSocketTraceSink trace =
            make_tcp_output_socket_trace_sink(i, job.items.size(), j, item.files.size(), path);
        // The callbacks hold references to work and the loop variables, so they may be used only
        // until this call returns.
        ops.send_file(
            path, job.endpoint, [&](const TcpOutputProgress& p) { on_tcp_output_send_progress(job, ops, work, p); },
            [&] { return tcp_output_send_cancelled(job.cancel_state, item, j); },
            [&](const TcpOutputDiagnostic& d) {
              if (d.stage == "send_complete") work.send_complete = true;
              if (d.stage == "printer_eof" || d.stage == "printer_reset" || d.stage == "printer_no_response_timeout") {
                work.end_stage = d.stage;
              }
              trace(d);
            });
        // Marked before the capture check, so that a cancel during the check cannot turn a
        // delivered file into a cancelled one.
        result.file_sent[j] = true;
        result.file_confirmed[j] = tcp_send_file_confirmed(work);
        result.file_taken_bytes[j] = work.size;
        add_sent_size();
        if (job.capture.enabled) {
          PrintExpCaptureOptions options = job.capture;
          options.before_send = work.before_send;
          options.changed_roots = work.changed_names;
          PrintExpCaptureVerification verification = ops.verify_capture(path, options);
          log_printexp_capture_verify_event(verification, j, item.files.size(), job.endpoint_text);
          completion.verifications.push_back({item, j, std::move(verification)});
        }
      } catch (const RipCancelledError& e) {
        result.cancelled = true;
        completion.ok = false;
        completion.cancelled = true;
        if (result.file_sent[j]) continue;  // the check after the send was cancelled
        // All bytes were already written when the cancel came, so the file counts as sent, though
        // file_confirmed stays false. Otherwise it is cancelled, with only the acknowledged bytes
        // counted as taken.
        if (work.handed_over) {
          result.file_sent[j] = true;
          result.file_taken_bytes[j] = work.size;
          add_sent_size();
        } else {
          result.file_cancelled[j] = true;
          result.file_taken_bytes[j] = work.acknowledged;
          result.error = e.what();
        }
      } catch (const TcpOutputUnconfirmedError& e) {
        // Not a failure and not a delivery: the printer may have it whole.
        result.error = e.what();
        result.failed_file = path;
        result.failed_file_index = j;
        // file_sent stays false, so this flag is what sets the file apart from an ordinary
        // failure.
        result.file_unconfirmed[j] = true;
        result.file_taken_bytes[j] = e.taken();
        completion.ok = false;
        failed = true;
        break;
      } catch (const std::exception& e) {
        // Lets note_printer_reachability tell a printer that could not be reached from one that
        // failed later.
        result.unreachable = dynamic_cast<const TcpOutputUnreachableError*>(&e) != nullptr;
        result.file_taken_bytes[j] = work.acknowledged;
        result.error = e.what();
        result.failed_file = path;
        result.failed_file_index = j;
        completion.ok = false;
        failed = true;
        break;
      } catch (...) {
        // Keeps an exception of another type from leaving the task, which would lose the results
        // gathered so far.
        result.error = "Unknown TCP/IP output send error.";
        result.failed_file = path;
        result.failed_file_index = j;
        completion.ok = false;
        failed = true;
        break;
      }
    }
    result.sent_files = static_cast<std::uint64_t>(std::count(result.file_sent.begin(), result.file_sent.end(), true));
    // A cancelled item still has ok true here, while completion.ok is already false.
    result.ok = !failed;
    // Copied out because result is moved from on the push below.
    const bool item_ok = result.ok;
    const bool item_cancelled = result.cancelled;
    completion.results.push_back(std::move(result));
    TraceLine("tcp_output_send_item_done")
        .add("item", static_cast<std::uint64_t>(i + 1))
        .add("items", static_cast<std::uint64_t>(job.items.size()))
        .flag("ok", item_ok)
        .flag("cancelled", item_cancelled)
        .add("title", item.title)
        .write();
    // Later items get no result at all: if the second of three fails, the completion holds two.
    if (!item_ok) break;
  }

  TraceLine("tcp_output_send_done")
      .flag("ok", completion.ok)
      .flag("cancelled", completion.cancelled)
      .add("results", static_cast<std::uint64_t>(completion.results.size()))
      .add("endpoint", job.endpoint_text)
      .write();
  return completion;
}

}  // namespace qor::gui::runtime
