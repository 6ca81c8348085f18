// The RIP output list's file work, each beside its reference in the same run:
// registering one 1 GiB print file (which copies it into its output folder)
// against copy_file_range of the same file, aiming at a ratio of at most
// 1.1; and writing and restoring the state of 500 outputs against dumping
// and writing the same JSON once. Prints "name value unit" lines.
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/update/runtime_update_client.h"

#include "../support/best_ms.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "../support/smoke.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

using qor::bench::best_ms;

namespace fs = std::filesystem;
using qor::gui::runtime::ProductQtRuntimeService;

// The check on the registered file's size needs an exact length, and write_print_file rounds up to
// whole 1 MiB blocks, so keep this a multiple of 1 MiB.
const std::uint64_t kPrintBytes = qor::bench::full_or_smoke<std::uint64_t>(1ull << 30, 4ull << 20);
const int kOutputs = qor::bench::full_or_smoke<int>(500, 20);


void write_print_file(const std::string& path, std::uint64_t bytes) {
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131u) ^ (i >> 9));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::uint64_t done = 0; done < bytes; done += block.size()) {
    block[0] = static_cast<char>(done >> 20);  // no two blocks alike
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// The baseline for registration: the kernel copies between the two descriptors without the data
// passing through a buffer here. Returns false if either file can't be opened or a call fails, and
// there is no fallback to read and write.
bool copy_with_copy_file_range(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = in >= 0 && out >= 0;
  while (ok) {
    // With null offsets each call moves both file positions on, so the loop resumes where the last
    // call stopped. 1 << 30 is only an upper limit and a call may copy less, so only a return of 0
    // marks the end of the input.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) break;
    ok = n > 0;
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

}  // namespace

int main() {
  qor::gui::runtime::install_runtime_update_client();  // as the program does at start
  const std::string home = qor::bench::make_bench_folder("rip_outputs_bench");
  ::setenv("ZELVO_CONFIG_HOME", home.c_str(), 1);
  qor::gui::runtime::reset_runtime_seams();
  // Collects a count from the work below so that its results are used; main returns 1 if it is
  // still 0 at the end.
  std::size_t sink = 0;
  {
    ProductQtRuntimeService service;
    const std::string input = home + "/job.prt";
    write_print_file(input, kPrintBytes);
    const std::string reference_copy = home + "/reference.prt";
    // The first lambda deletes the previous copy, so that a run creates its file anew instead of
    // truncating a full-size one. On the first run there is nothing to delete, which fs::remove
    // accepts.
    const double reference = best_ms(3, [&] { fs::remove(reference_copy); },
                                     [&] { sink += copy_with_copy_file_range(input, reference_copy) ? 1 : 0; });
    fs::remove(reference_copy);
    // Shared by both lambdas: it carries the id from one run to the next, so the previous output
    // is removed before the same input is registered again. It is empty before the first run, and
    // after the last it names the output checked below.
    std::string id;
    const double registration = best_ms(
        3,
        [&] {
          if (!id.empty()) remove_rip_outputs(service, {id});
        },
        [&] { id = register_rip_output_group(service, "bench", {input}, {}, "", true, false, 1); });
    // Must come before the removal below, while the record for id can still be looked up. It
    // counts only if the registered file has the full length.
    sink += fs::file_size(service.rip_outputs().records().at(id).output_paths.front()) == kPrintBytes ? 1 : 0;
    remove_rip_outputs(service, {id});
    fs::remove(input);
    qor::bench::print_metric("rip_output_copy_file_range_1gib_baseline", reference, "ms");
    qor::bench::print_metric("rip_output_register_1gib", registration, "ms");
    // A ratio of times, so 550 ms against a 500 ms copy gives 1.1.
    qor::bench::print_metric("rip_output_register_over_copy_file_range", registration / reference, "ratio");
  }
  {
    ProductQtRuntimeService service;
    const std::string prints = home + "/prints";
    fs::create_directories(prints);
    for (int i = 0; i < kOutputs; ++i) {
      const std::string path = prints + "/out_" + std::to_string(i) + ".prt";
      // The temporary stream closes at the end of the statement, so the file is complete before
      // its record is made. Three bytes are enough, as this part measures the state's handling and
      // not the copying of print data.
      std::ofstream(path) << "PRT";
      qor::qtui::QueueRow row;
      row.id = "ripout:" + std::to_string(i + 1);
      row.title = "Output " + std::to_string(i + 1);
      row.status = "ready";
      row.job_number = static_cast<std::uint64_t>(i + 1);
      row.progress_percent = 100;
      row.sendable = true;
      qor::gui::runtime::RuntimeRipOutputRecord record;
      record.output_paths = {path};
      record.preview_title = row.title;
      record.order = row.job_number;
      record.prepared_for_tcp = true;
      // The record and its row go in under the same id. The record is moved from here, so it must
      // not be read afterwards.
      service.rip_outputs().put_record(row.id, std::move(record));
      service.rip_outputs().add_row(row);
    }
    // The rows above were numbered by hand from 1 to kOutputs, so the counter is set one past
    // them: 501 for 500 outputs.
    service.row_numbers().reset(kOutputs + 1);
    const std::string state = (qor::gui::runtime::ready_rip_outputs_dir() / "state.json").string();
    // Saving has to be measured first, since the restore and the baseline below both work from the
    // state it leaves on disk.
    const double save = best_ms(5, [] {}, [&] { save_rip_outputs_state(service); });
    const double restore = best_ms(5, [] {}, [&] {
      restore_rip_outputs_state(service);
      sink += service.rip_outputs().rows().size();
    });
    // Reading and parsing happen once, outside the measured lambda, so the baseline covers only
    // dumping and writing. Invalid JSON makes parse throw, and nothing here catches it.
    std::ifstream in(state, std::ios::binary);
    const auto doc = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    const std::string plain = home + "/plain.json";
    const double reference = best_ms(5, [] {}, [&] {
      // The stream is local to the lambda, so its final flush and close count towards the baseline
      // time.
      std::ofstream out(plain, std::ios::binary | std::ios::trunc);
      out << doc.dump(2);
      sink += out.good() ? 1 : 0;
    });
    qor::bench::print_metric("rip_output_state_dump_500_baseline", reference, "ms");
    qor::bench::print_metric("rip_output_state_save_500", save, "ms");
    qor::bench::print_metric("rip_output_state_save_over_dump", save / reference, "ratio");
    qor::bench::print_metric("rip_output_state_restore_500", restore, "ms");
    qor::bench::print_metric("rip_output_state_restore_over_dump", restore / reference, "ratio");
  }
  std::error_code ignored;
  // The error_code overload reports a failed cleanup without throwing, so it can't change the exit
  // status.
  fs::remove_all(home, ignored);
  return sink == 0 ? 1 : 0;
}
