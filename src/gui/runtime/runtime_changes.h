#pragma once

// What changed in one area that another area answers: noted where it
// happens, taken by the snapshot poll once per turn and handed to the area
// that owns the answer. A change noted twice before the poll takes it is
// told once; the ids it concerns are merged.
//
// UI thread only: the areas note on it and the poll takes from it on the
// service's thread. No lock.

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace qor::gui::runtime {

// In the order the poll answers them.
enum class RuntimeChange : std::uint8_t {
  // Preparation rows left the list (ids: theirs). The workspace's previews
  // answer.
  rows_removed,
  // A RIP job ended, whatever its outcome (ids: its preparation rows), or the
  // pre-RIP step handed its requests on (no id). The workspace's previews and
  // the hot folder's next automatic RIP answer.
  rip_finished,
};

class RuntimeChanges {
 public:
  // The changes one take hands over, each kind once with every id noted for it.
  class Taken {
   public:
    bool empty() const { return changes_.empty(); }
    bool has(RuntimeChange kind) const { return changes_.count(kind) != 0; }
    // The ids noted for the kind; empty when it was not noted or noted without one.
    const std::set<std::string>& ids(RuntimeChange kind) const;
    // The kinds with their ids, in answer order.
    const std::map<RuntimeChange, std::set<std::string>>& all() const { return changes_; }

   private:
    friend class RuntimeChanges;
    std::map<RuntimeChange, std::set<std::string>> changes_;
  };

  // The change happened; an empty id is not kept, the kind is.
  void note(RuntimeChange kind, const std::string& id = {});
  void note(RuntimeChange kind, const std::set<std::string>& ids);
  // Everything noted since the last take, handed over once; nothing is left.
  Taken take();
  bool pending() const { return !noted_.changes_.empty(); }

 private:
  Taken noted_;
};

}  // namespace qor::gui::runtime
