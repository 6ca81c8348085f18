#include "imaging/raster_source.h"

#include "core/text_encoding.h"

#include <algorithm>
#include <climits>
#include <unistd.h>

namespace qor {
namespace {

constexpr std::size_t kMaxPath = 260;

void to_backslashes(std::u16string& s) { std::replace(s.begin(), s.end(), u'/', u'\\'); }

bool drive_absolute(const std::u16string& s) { return s.size() >= 3 && s[1] == u':' && (s[2] == u'\\' || s[2] == u'/'); }

// The default absolutizer: Linux has no GetFullPathNameW, so a relative path
// is joined to the current folder as text; a path that already starts at the
// root ('\\' after conversion, a '/' path here) is kept.
std::u16string join_with_current_folder(const std::u16string& path) {
  if (!path.empty() && path[0] == u'\\') return path;
  std::string cwd(PATH_MAX, '\0');
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return {};
  cwd.resize(cwd.find('\0'));
  std::u16string out = utf8_to_wide(cwd);
  if (out.empty()) return {};
  if (out.back() != u'/' && out.back() != u'\\') out += u'\\';
  return out + path;
}

}  // namespace

std::u16string windows_long_path(const std::string& path, const WidePathAbsolutizer& make_absolute) {
  std::u16string p = utf8_to_wide(path);
  if (p.empty()) return {};
  if (p.starts_with(u"\\\\?\\") || p.starts_with(u"\\\\.\\")) return p;
  to_backslashes(p);
  if (p.size() < kMaxPath) return p;
  if (!drive_absolute(p) && !p.starts_with(u"\\\\")) {
    std::u16string full = make_absolute ? make_absolute(p) : join_with_current_folder(p);
    if (!full.empty()) {
      to_backslashes(full);
      p = std::move(full);
    }
  }
  if (p.size() < kMaxPath) return p;
  if (p.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + p.substr(2);
  if (drive_absolute(p)) return u"\\\\?\\" + p;
  return p;
}

}  // namespace qor
