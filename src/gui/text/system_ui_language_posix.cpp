/*
 * Derives a UI language from the message-locale variables. The environment comes in as a callable,
 * so the same rules can run over the process environment or over another source of values. The
 * locale is picked first, then the LANGUAGE list gets its chance to override it, and whichever
 * name wins is reduced to its language code.
 */
#include "gui/text/system_ui_language.h"

#include "core/ascii_text.h"
#include "core/text_encoding.h"

#include <algorithm>

namespace qor::qtui {
namespace {

bool is_c_locale(const std::string& locale) {
  return locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0;
}

UiLanguage language_of_locale_name(const std::string& name) {
  // "zh_CN.UTF-8" is cut at the "_" and gives "zh". A name with no separator, such as "fr", is
  // kept whole, because substr accepts npos as its length.
  const std::string code = to_lower_ascii(name.substr(0, name.find_first_of("_.@")));
  if (code == "zh") return UiLanguage::chinese;
  if (code == "es") return UiLanguage::spanish;
  if (code == "fr") return UiLanguage::french;
  if (code == "ru") return UiLanguage::russian;
  return UiLanguage::english;
}

}  // namespace

UiLanguage system_ui_language_from_environment(const std::function<std::string(const char*)>& env) {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = env(name);
    if (!locale.empty()) break;
  }
  if (locale.empty() || is_c_locale(locale)) return UiLanguage::english;

  // gettext skips empty entries of the list (":fr" means "fr").
  const std::string list = env("LANGUAGE");
  std::size_t start = 0;
  while (start < list.size()) {
    // The last entry has no ":" after it, so npos is cut down to the list's size and the loop ends
    // after that entry. For ":fr" the first round has start and end at 0 and is skipped, and the
    // second takes 1 to 3, "fr".
    const std::size_t end = std::min(list.find(':', start), list.size());
    if (end > start) return language_of_locale_name(list.substr(start, end - start));
    start = end + 1;
  }
  return language_of_locale_name(locale);
}

UiLanguage user_default_ui_language() {
  return system_ui_language_from_environment(
      [](const char* name) { return get_environment_utf8(name); });
}

}  // namespace qor::qtui
