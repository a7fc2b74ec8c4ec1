/*
 * Derives language tags from POSIX locale variables. Each locale name loses its code set and
 * modifier, and its underscores become hyphens. The preferred list takes the colon-separated
 * entries of LANGUAGE first, then the effective message locale unless it is already listed.
 */
#include "platform/languages.hpp"

#include "platform/environment.hpp"

namespace tarnvik::platform {

std::optional<std::string> locale_to_language_tag(std::string_view locale) {
  // Drop the modifier and the code set: language[_territory][.codeset][@modifier]
  if (auto at = locale.find('@'); at != std::string_view::npos) locale = locale.substr(0, at);
  if (auto dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::vector<std::string> preferred_languages_from(const std::optional<std::string>& language,
                                                  const std::optional<std::string>& lc_all,
                                                  const std::optional<std::string>& lc_messages,
                                                  const std::optional<std::string>& lang) {
  std::vector<std::string> out;
  // The effective message locale: the first of LC_ALL, LC_MESSAGES, LANG that is set
  // and not empty. glibc ignores LANGUAGE when that locale is "C".
  std::optional<std::string> effective;
  for (const auto* v : {&lc_all, &lc_messages, &lang}) {
    if (*v && !(*v)->empty()) {
      effective = **v;
      break;
    }
  }
  // An effective locale that gives no tag, such as C or POSIX, makes LANGUAGE be skipped; with no
  // effective locale at all, LANGUAGE still counts.
  const bool c_locale = effective && !locale_to_language_tag(*effective).has_value();
  if (language && !language->empty() && !c_locale) {
    std::string_view rest(*language);
    while (!rest.empty()) {
      // For example, LANGUAGE="fr:C::de_DE" yields "fr" and "de-DE", because C and the empty item
      // give no tag.
      auto colon = rest.find(':');
      auto item = rest.substr(0, colon);
      if (auto tag = locale_to_language_tag(item)) out.push_back(*tag);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (effective) {
    if (auto tag = locale_to_language_tag(*effective)) {
      // Duplicates are checked only against what LANGUAGE gave; for example, LANGUAGE=de_DE with
      // LANG=de_DE.UTF-8 gives just "de-DE".
      bool seen = false;
      for (const auto& t : out) seen = seen || t == *tag;
      if (!seen) out.push_back(*tag);
    }
  }
  return out;
}

std::vector<std::string> preferred_ui_languages() {
  return preferred_languages_from(env_var("LANGUAGE"), env_var("LC_ALL"), env_var("LC_MESSAGES"),
                                  env_var("LANG"));
}

}  // namespace tarnvik::platform
