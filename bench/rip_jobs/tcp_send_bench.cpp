// One printer send of a 256 MiB print file through the send task (progress
// records, refresh requests, trace lines) to a loopback controller that
// discards the bytes, beside the program's sender sending the same file on
// its own in the same run, both unpaced. Prints "name value unit" lines and
// the ratio of the sender's time to the task's (aim: at least 0.95).
#include "gui/runtime/rip_jobs/tcp_send/tcp_send_task.h"
#include "support/fake_printer_controller.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/print_file.h"
#include "../support/temp_folder.h"
#include "../support/smoke.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qor::gui::runtime;

const std::size_t kFileBytes = qor::bench::full_or_smoke<std::size_t>(256u << 20, 4u << 20);

}  // namespace

int main() {
  const std::string folder = qor::bench::make_bench_folder("tcp_send_bench");
  // The trace lines go to the bench folder, not the user's log.
  ::setenv("ZELVO_LOG_HOME", folder.c_str(), 1);
  ::setenv("ZELVO_CONFIG_HOME", folder.c_str(), 1);
  ::setenv("ZELVO_CACHE_HOME", folder.c_str(), 1);
  const std::string path = qor::bench::write_print_file(folder, kFileBytes);

  qor::test::FakePrinterController controller({}, {}, false);
  TcpOutputEndpoint endpoint;
  endpoint.host = "127.0.0.1";
  endpoint.port = controller.port();
  endpoint.safe_transfer_speed = false;  // the task's own cost, not the pacing
  const TcpDeliveryOperations ops = completed_tcp_delivery_operations({});

  const double alone = qor::bench::best_seconds(3, [&] { ops.send_file(path, endpoint, {}, {}, {}); });

  bool ok = true;
  const double task = qor::bench::best_seconds(3, [&] {
    TcpOutputSendJob job;
    job.endpoint = endpoint;
    job.endpoint_text = "127.0.0.1:" + std::to_string(endpoint.port);
    TcpOutputSendItem item;
    item.id = "ripout:1";
    item.output_ids = {item.id};
    item.title = "bench";
    item.files = {path};
    item.file_output_ids = {{item.id}};
    item.total_bytes = kFileBytes;
    job.items = {item};
    job.cancel_state = std::make_shared<RuntimeTcpOutputSendCancelState>();
    job.progress_state = std::make_shared<RuntimeTcpOutputSendProgressState>();
    ok = ok && run_tcp_output_send_task(std::move(job), ops).ok;
  });

  qor::bench::print_metric("tcp_send_sender_alone_256mib", alone * 1000.0, "ms");
  qor::bench::print_metric("tcp_send_task_256mib", task * 1000.0, "ms");
  qor::bench::print_metric("tcp_send_task_throughput", static_cast<double>(kFileBytes) / (1u << 20) / task, "MiB/s");
  qor::bench::print_metric("tcp_send_sender_to_task_ratio", alone / task, "x");
  controller.stop();
  std::filesystem::remove_all(folder);
  if (!ok) {
    std::fprintf(stderr, "tcp_send_bench: a send through the task failed\n");
    return 1;
  }
  return 0;
}
