#pragma once

// The program's messages in the user's language. A message is written in English in
// the code and marked: Tr("...") looks it up in the catalogue (po/pt_BR.po) when it
// is shown, TrLater("...") marks a constant that is looked up where it is used.
// Format fills a message's numbered places %1 to %9, which a translation may put in
// any order: Format(Tr("layer %1, line %2: %3"), name, line, why).

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

inline constexpr const char* kMessageDomain = "tav";

// The message in the language chosen by UseUsersLanguage or UsePortuguese; the
// message itself where there is no catalogue or no translation.
const char* Tr(const char* message);
constexpr const char* TrLater(const char* message) { return message; }

std::string FormatTexts(std::string_view pattern, const std::string* texts, std::size_t count);

template <typename T>
std::string FormatText(const T& value) {
  if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else {
    static_assert(!std::is_floating_point_v<T>, "write the number as the message shows it");
    return std::string(value);
  }
}

template <typename... Args>
std::string Format(std::string_view pattern, const Args&... args) {
  const std::string texts[] = {std::string(), FormatText(args)...};
  return FormatTexts(pattern, texts + 1, sizeof...(args));
}

// The command line's programs: messages in the language the environment asks for
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), English otherwise. Called first in main.
void UseUsersLanguage();
// The window: messages in Portuguese whatever the environment says.
void UsePortuguese();
