// Values of a study file as TOML text, and writing a study file with the previous
// one kept beside it.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "FileLayer.h"
#include "StudyWriter.h"
#include "TavError.h"

namespace {

// Writes all the bytes into a ReplacementFile for `path`, then commits it; if Write throws, Commit
// is never reached.
void Replace(const std::string& path, const std::string& bytes) {
  ReplacementFile file(path);
  file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  file.Commit();
}

}  // namespace

// Infinities and NaN get TOML's words; any other value goes through to_chars, which gives the
// shortest text that reads back to the same double in every locale, e.g. 0.1 gives "0.1".
std::string TomlNumber(double value) {
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (std::isnan(value)) return "nan";
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string TomlString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\b':
        quoted += "\\b";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\f':
        quoted += "\\f";
        break;
      case '\r':
        quoted += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", byte);
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

std::string TomlKey(std::string_view key) {
  // A key is bare only when it is non-empty and holds just ASCII letters, digits, '_' and '-'; any
  // other key, such as "a.b" or the empty key, is quoted as a string.
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  return bare ? std::string(key) : TomlString(key);
}

std::string StudyBackupPath(const std::string& studyPath) { return studyPath + "~"; }

void SaveStudyFile(const std::string& studyPath, const std::string& text) {
  // When the study file cannot be opened, for instance because it does not exist yet, no backup is
  // made.
  std::ifstream old(studyPath, std::ios::binary);
  if (old) {
    const std::string bytes((std::istreambuf_iterator<char>(old)),
                            std::istreambuf_iterator<char>());
    // A failed read throws before either file is replaced; the backup is written before the new
    // text, so the previous contents are already kept if the second write fails.
    if (old.bad()) throw TavError(TrCannotOpenMessage(studyPath, EIO), studyPath);
    Replace(StudyBackupPath(studyPath), bytes);
  }
  Replace(studyPath, text);
}
