#pragma once

// The user's system UI language. Linux has no per-user UI language setting;
// the message locale stands in for it, read the way GNU gettext picks the
// language of messages.

#include "gui/text/ui_language.h"

#include <functional>
#include <string>

namespace qor::qtui {

// `env` gives a variable's value, "" when it is unset. The locale is the first
// non-empty of LC_ALL, LC_MESSAGES and LANG; none, "C", "POSIX" or "C.<charset>"
// mean English whatever LANGUAGE says. Otherwise the first entry of the
// ":"-separated LANGUAGE list, when there is one, wins over the locale. The
// language is the part before "_", "." or "@", lower-cased: "zh", "es", "fr"
// and "ru" give their language, anything else English.
UiLanguage system_ui_language_from_environment(const std::function<std::string(const char*)>& env);

// The same over the process environment, read anew on every call.
UiLanguage user_default_ui_language();

}  // namespace qor::qtui
