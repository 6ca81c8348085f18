#pragma once

// How the runtime service reaches the hot-folder operations that tests record
// or stand in for (the runtime state save, the watching service's start, the
// source lifecycle and the operator actions). The default seam is
// the real runtime. Each operation carries its own name and arguments, with
// the service passed in.

#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_settings.h"
#include "hotfolder/hotfolder_state.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class ProductQtRuntimeService;

// The hot-folder operator operations of the runtime, each bool (error text
// pointer, may be null), as X(name): one list for the seam and its default.
#define ZELVO_HOTFOLDER_OPERATOR_OPERATIONS(X) \
  X(pause_hotfolder_service)                   \
  X(resume_hotfolder_service)                  \
  X(flush_deferred_hotfolder_removals)         \
  X(drop_stale_hotfolder_intents)              \
  X(reset_hotfolder_counters)                  \
  X(reset_hotfolder_perf_stats)                \
  X(prune_hotfolder_managed_imports)           \
  X(clear_hotfolder_processed_journal)
// A preparation row whose file came from the hot folder, with its source in
// the shape of a ready file. For an archive the archive key is the
// fingerprint, or the normalised path when that is empty.
struct HotFolderSourceBackedRow {
  std::string row_id;
  bool source_backed = true;
  HotFolderReadyFile source;
};

class HotFolderSeam {
 public:
  virtual ~HotFolderSeam() = default;
  virtual void sync_hotfolder_service_runtime(ProductQtRuntimeService& service) = 0;
  virtual void save_hotfolder_runtime_state(ProductQtRuntimeService& service) = 0;
  // Finishes the hot-folder sources of rows that are about to be removed
  // (deleted or marked processed as the settings say); rows without a
  // hot-folder source are passed over.
  virtual void finalize_runtime_hotfolder_sources_for_removed_rows(ProductQtRuntimeService& service,
                                                                   const std::set<std::string>& row_ids,
                                                                   const std::string& reason) = 0;

#define ZELVO_DECLARE_HOTFOLDER_OPERATION(name) \
  virtual bool name(ProductQtRuntimeService& service, std::string* error) = 0;
  ZELVO_HOTFOLDER_OPERATOR_OPERATIONS(ZELVO_DECLARE_HOTFOLDER_OPERATION)
#undef ZELVO_DECLARE_HOTFOLDER_OPERATION
  // Runs operator action 0..9 through a fresh bridge table, as the dialog asks.
  virtual bool execute_hotfolder_operator_action(ProductQtRuntimeService& service, std::int32_t action,
                                                 std::string* error) = 0;
  // The preparation rows backed by a hot-folder source, in list order.
  virtual std::vector<HotFolderSourceBackedRow> collect_source_backed_rows(ProductQtRuntimeService& service) = 0;
  // Writes "hotfolder_state.json" from the runtime's journal copy (used while
  // no hot-folder service runs); false with a text when it was not written.
  virtual bool save_hotfolder_state(ProductQtRuntimeService& service, std::string* error) = 0;
  // A finished RIP job's print files join the recent RIP outputs (the newest
  // 40), then the runtime state is saved.
  virtual void persist_hotfolder_state_after_rip(ProductQtRuntimeService& service,
                                                 const std::vector<std::string>& output_paths,
                                                 const std::string& job_text, bool output_path_changed) = 0;
};

// The engine's files and the runtime's hot-folder operations.
class DefaultHotFolderSeam : public HotFolderSeam {
 public:
  void sync_hotfolder_service_runtime(ProductQtRuntimeService& service) override;
  void save_hotfolder_runtime_state(ProductQtRuntimeService& service) override;
  void finalize_runtime_hotfolder_sources_for_removed_rows(ProductQtRuntimeService& service,
                                                           const std::set<std::string>& row_ids,
                                                           const std::string& reason) override;
#define ZELVO_DECLARE_HOTFOLDER_OPERATION(name) bool name(ProductQtRuntimeService& service, std::string* error) override;
  ZELVO_HOTFOLDER_OPERATOR_OPERATIONS(ZELVO_DECLARE_HOTFOLDER_OPERATION)
#undef ZELVO_DECLARE_HOTFOLDER_OPERATION
  bool execute_hotfolder_operator_action(ProductQtRuntimeService& service, std::int32_t action,
                                         std::string* error) override;
  std::vector<HotFolderSourceBackedRow> collect_source_backed_rows(ProductQtRuntimeService& service) override;
  bool save_hotfolder_state(ProductQtRuntimeService& service, std::string* error) override;
  void persist_hotfolder_state_after_rip(ProductQtRuntimeService& service, const std::vector<std::string>& output_paths,
                                         const std::string& job_text, bool output_path_changed) override;
};

}  // namespace qor::gui::runtime
