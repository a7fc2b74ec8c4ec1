#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::platform {

// Turns one POSIX locale name into a language tag: "de_DE.UTF-8" -> "de-DE",
// "fr" -> "fr", "sr_RS@latin" -> "sr-RS". "C", "POSIX" and empty names give nothing.
std::optional<std::string> locale_to_language_tag(std::string_view locale);

// The preferred-language list from the given variable values, in the order the C
// library consults them: LANGUAGE (a colon list), then LC_ALL, LC_MESSAGES, LANG.
std::vector<std::string> preferred_languages_from(const std::optional<std::string>& language,
                                                  const std::optional<std::string>& lc_all,
                                                  const std::optional<std::string>& lc_messages,
                                                  const std::optional<std::string>& lang);

// The user's preferred interface languages, most preferred first ("de-DE", ...).
std::vector<std::string> preferred_ui_languages();

}  // namespace tarnvik::platform
