#include "Messages.h"

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "OwnFolder.h"

namespace {

// The catalogues sit in share/locale beside the program's folder: bin/../share/locale
// for the commands, lib/tav/../../share/locale for the window's program, and in the
// build tree build/app/../share/locale.
void BindCatalogue() {
  const std::filesystem::path own = OwnFolder();
  std::error_code error;
  for (const char* up : {"../share/locale", "../../share/locale"}) {
    const std::filesystem::path folder = own / up;
    if (std::filesystem::is_directory(folder, error)) {
      ::bindtextdomain(kMessageDomain, folder.lexically_normal().c_str());
      return;
    }
  }
}

}  // namespace

const char* Tr(const char* message) { return ::dgettext(kMessageDomain, message); }

std::string FormatTexts(std::string_view pattern, const std::string* texts, std::size_t count) {
  std::string out;
  out.reserve(pattern.size() + 16 * count);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      const auto n = static_cast<std::size_t>(pattern[i + 1] - '1');
      if (n < count) {
        out += texts[n];
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

void UseUsersLanguage() {
  // Only the messages and the characters follow the environment: numbers in files and
  // tables keep their full stop.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  BindCatalogue();
}

void UsePortuguese() {
  ::setenv("LANGUAGE", "pt_BR", 1);
  // LANGUAGE is not heard under the C locale; C.UTF-8 is always there and hears it.
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  if (messages == nullptr || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  BindCatalogue();
  ::bind_textdomain_codeset(kMessageDomain, "UTF-8");
}
