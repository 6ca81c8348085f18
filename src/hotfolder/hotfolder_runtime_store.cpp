#include "hotfolder/hotfolder_runtime_store.h"

#include "hotfolder/hotfolder_service.h"

namespace qor {

void HotFolderRuntimeStore::add_counter(HotFolderService* service, std::int32_t kind, std::uint64_t amount) {
  if (amount == 0) return;
  if (kind >= 0 && kind < static_cast<std::int32_t>(kHotFolderCounterCount)) {
    counters[static_cast<std::size_t>(kind)] += amount;
  }
  if (service != nullptr) service->add_counter(kind, amount);
}

void HotFolderRuntimeStore::add_event(HotFolderEvent event, std::int64_t now_unix_seconds) {
  if (event.unix_seconds <= 0) event.unix_seconds = now_unix_seconds;
  recent_events.push(event);
}

}  // namespace qor
