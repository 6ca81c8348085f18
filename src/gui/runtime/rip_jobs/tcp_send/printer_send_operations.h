#pragma once

// The printer send of RIP outputs as operations over the runtime's areas:
// one send at a time, later requests queued in arrival order, the task on a
// thread of its own. The send slot and the queue are the RIP outputs'
// (rip_jobs/rip_outputs.h) and keep its rules. UI thread only: the task
// reaches nothing here, only the send's cancel and progress states.

#include "gui/runtime/output_send_state.h"
#include "gui/runtime/rip_jobs/rip_job_records.h"

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class RipOutputs;
class RuntimeAreas;
struct RuntimeSeams;

// Appends one request of the accepted ids (none already queued or sending)
// and marks their rows "Queued"; does not start it.
void queue_rip_output_send(RuntimeAreas& areas, std::vector<std::string> output_ids, bool automatic);
// Sends the outputs now, or queues them while a send runs (the print
// callback's entry; the window is not used).
void enqueue_rip_output_for_print(RuntimeAreas& areas, const std::vector<std::string>& output_ids,
                                  std::uintptr_t native_window);
// Snapshot poll: the newest progress into the rows, or the finished send's
// final row states and reports, then the next queued send.
void apply_tcp_send_completion(RuntimeAreas& areas);
// Starts queued requests, front first, until one send runs or none is left.
void start_next_queued_output_send(RuntimeAreas& areas);
// Once, on the first poll after a restore: the outputs marked for the
// automatic send whose send had not begun are queued when the automatic
// send to the printer is on; otherwise their mark goes and they wait for
// the operator.
void resume_restored_auto_sends(RuntimeAreas& areas);
// The body of enqueue_rip_output_for_print: true when the ids went to a
// send, started now or queued behind the one in the slot; false when
// nothing of them could be sent.
bool start_output_send(RuntimeAreas& areas, const std::vector<std::string>& output_ids);
// Copies the newest progress into the rows; true when a new record was applied.
bool refresh_tcp_send_status(RuntimeAreas& areas);
// The rows' send state through the RIP outputs' one door (RipOutputs::set_send_state).
void set_output_rows_send_state(RipOutputs& outputs, const std::vector<std::string>& ids,
                                const std::string& state, std::int32_t progress, bool sendable, bool set_progress,
                                bool in_flight);
// The printer could not be reached: the first time, the queue's retry is
// set and the window told once which printer, how many wait and when the
// queue tries again; a send that reached it again says so.
void note_printer_reachability(RuntimeAreas& areas, bool unreachable, const std::string& endpoint_text,
                               const RuntimeTcpOutputSendCompletion& completion);
// Starts the oldest waiting request once the retry of an away printer is due.
void retry_queued_send_when_due(RuntimeAreas& areas);
void set_output_rows_send_state(RipOutputs& outputs, const std::vector<std::string>& ids, OutputSendState state,
                                std::int32_t progress, bool sendable, bool set_progress, bool in_flight);
void queue_tcp_print_diagnostic_report(const RuntimeSeams& seams, const TcpOutputVerificationRecord& record,
                                       const std::string& endpoint_text);
// Asks the running send to skip the outputs' files not yet sent; `count`
// gets the number of files cancelled.
bool cancel_active_output_send(RuntimeAreas& areas, const std::vector<std::string>& ids,
                               std::uint64_t& count);
// Takes the ids (and their groups' rows) out of the queued requests;
// `count` gets the number of queued ids removed.
bool cancel_queued_output_send(RuntimeAreas& areas, const std::vector<std::string>& ids,
                               std::uint64_t& count);
// Whether a send runs or waits, a finished one applied first (the window's
// question at a close).
bool output_send_in_flight(RuntimeAreas& areas);
// Cancels every waiting and running send for a close, the outputs left
// "Ready" for a resend; false when there was none.
bool cancel_output_sends_for_close(RuntimeAreas& areas);
// The line on the sends the close cancelled, once their rows are final:
// which reached the printer whole, and which stay for a resend.
void report_sends_ended_by_close(RuntimeAreas& areas);
// The teardown's end of the sends: every send cancelled, the running task
// waited for up to `limit` and its completion applied; a task that does
// not end in time is left to end on its own, its rows saved for a resend.
void end_output_sends_at_teardown(RuntimeAreas& areas, std::chrono::milliseconds limit);

}  // namespace qor::gui::runtime
