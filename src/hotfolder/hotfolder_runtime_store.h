#pragma once

// The UI-thread state of hot-folder automation inside the runtime service:
// deferred source removals, the counters and the recent events. The intent
// queue, the telemetry mirror and the saved form join with the runtime's
// hot-folder side.

#include "hotfolder/hotfolder_history.h"
#include "hotfolder/hotfolder_records.h"
#include "imaging/source_identity.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace qor {

class HotFolderService;

struct HotFolderRuntimeStore {
  static constexpr std::size_t recent_event_capacity = 300;

  std::map<std::string, SourceIdentitySnapshot> deferred_file_removals;     // by file row id
  std::map<std::string, SourceIdentitySnapshot> deferred_archive_removals;  // by archive fingerprint
  HotFolderCounters counters{};
  std::string last_warning_or_error;  // closes the telemetry; the diagnostics reset empties it
  HotFolderEventLog recent_events{recent_event_capacity, {}};

  // Adds to counter `kind` (0..10), then passes the addition on to `service`
  // when one is given. An amount of 0 does nothing at all; any other kind
  // changes no counter here but still reaches the service.
  void add_counter(HotFolderService* service, std::int32_t kind, std::uint64_t amount);

  // Stamps a non-positive event time with `now_unix_seconds`, then appends
  // (the oldest event goes when the list is full).
  void add_event(HotFolderEvent event, std::int64_t now_unix_seconds);
};

}  // namespace qor
