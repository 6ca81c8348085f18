#pragma once

// The file or nest-file row whose single-file preview is shown, if any. The
// row keeps its preview when it takes a new id (it entered a nest) and loses
// it when it goes; another row's change leaves it as it is.
//
// UI thread only: the workspace's owner builds it, calls it and destroys it.

#include <string>
#include <utility>

namespace qor::gui::runtime {

class SinglePreviewRow {
 public:
  // The row's single-file preview is shown.
  void show(std::string row_id) {
    id_ = std::move(row_id);
    shown_ = true;
  }
  // None is shown.
  void clear() {
    id_.clear();
    shown_ = false;
  }
  // The row `from` is now `to`.
  void rename_row(const std::string& from, const std::string& to) {
    if (id_ == from) id_ = to;
  }
  // The row went.
  void drop_row(const std::string& row_id) {
    if (id_ == row_id) clear();
  }

  const std::string& id() const { return id_; }
  bool shown() const { return shown_; }

 private:
  std::string id_;
  bool shown_ = false;
};

}  // namespace qor::gui::runtime
