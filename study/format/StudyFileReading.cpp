/*
 * Shared helpers for the study file's table readers. FailStudy turns any problem into a TavError
 * that carries the study path, and Where and Quoted shape the parts of its messages. NumberOf
 * reads TOML integers and floats alike. The XML checks walk a text as UTF-8 through DecodeUtf8,
 * test each code point with XmlHolds and stop at the first failure in FirstXmlDefect.
 * XmlCannotHold, XmlCannotHoldInText and XmlCannotHoldInTable report that failure for one text,
 * for a whole file with its line, or for every key and string of a parsed table through the
 * recursive XmlCannotHoldInNode.
 */
#include "StudyFileReading.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "FileNames.h"
#include "Messages.h"
#include "TavError.h"

// Always throws; the message starts with the study path, and TavError also carries the path by
// itself.
void FailStudy(const std::string& studyPath, const std::string& what) {
  throw TavError(studyPath + ": " + what, studyPath);
}

std::string Where(const toml::node& node) {
  const auto& begin = node.source().begin;
  return Format(Tr("line %1"), begin.line);
}

std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text);
  quoted += '"';
  return quoted;
}

std::string RoleList() {
  std::string list;
  for (const LayerRole& role : LayerRoles()) {
    if (!list.empty()) list += ", ";
    list += role.studyKey;
  }
  return list;
}

std::string ResolvePath(const std::string& studyPath, const std::string& file) {
  return ResolveStudyPath(std::filesystem::path(studyPath).parent_path().string(), file);
}

// ok tells a real 0 from a string, boolean or table, for which 0 is returned too.
double NumberOf(const toml::node& node, bool& ok) {
  if (const auto* i = node.as_integer()) {
    ok = true;
    return static_cast<double>(i->get());
  }
  if (const auto* f = node.as_floating_point()) {
    ok = true;
    return f->get();
  }
  ok = false;
  return 0;
}

namespace {

// The code point at `text[at]`, and its length in bytes; -1 for a byte that does
// not start a well-formed UTF-8 sequence.
long DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length) {
  // Bytes are read as unsigned so that tests against 0x80 and above also hold where char is
  // signed.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  length = 1;
  if (lead < 0x80) return lead;
  // Lead bytes 0x80 to 0xC1 and 0xF5 upward give count 0 and are refused, as is a sequence running
  // past the end of the text.
  const std::size_t count = lead >= 0xF0 && lead <= 0xF4   ? 4
                            : lead >= 0xE0 && lead <= 0xEF ? 3
                            : lead >= 0xC2 && lead <= 0xDF ? 2
                                                           : 0;
  if (count == 0 || at + count > text.size()) return -1;
  // Example: é is C3 A9; the mask 0xFF >> 3 = 0x1F keeps 0x03 from the lead, then (0x03 << 6) |
  // 0x29 = 0xE9.
  long code = lead & (0xFF >> (count + 1));
  for (std::size_t i = 1; i < count; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return -1;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Refuses overlong forms, e.g. E0 80 80 decoding to 0, below 0x800, and anything past U+10FFFF.
  // Surrogates decode here, and XmlHolds refuses them.
  const long least = count == 2 ? 0x80 : count == 3 ? 0x800 : 0x10000;
  if (code < least || code > 0x10FFFF) return -1;
  length = count;
  return code;
}

bool XmlHolds(long code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The first defect and where it starts; npos without one.
std::size_t FirstXmlDefect(std::string_view text, std::string& what) {
  for (std::size_t at = 0, length = 1; at < text.size(); at += length) {
    const long code = DecodeUtf8(text, at, length);
    if (code < 0) {
      what = Tr("a byte that is not UTF-8");
      return at;
    }
    if (!XmlHolds(code)) {
      char name[16];
      // %04lX pads to four hex digits, e.g. U+0001; sixteen bytes fit the longest form, U+10FFFF.
      std::snprintf(name, sizeof name, "U+%04lX", code);
      what = name;
      return at;
    }
  }
  return std::string_view::npos;
}

std::string XmlCannotHoldInNode(const toml::node& node, const std::string& key) {
  const auto located = [&](const std::string& what) {
    return Format(Tr("%1: %2 holds %3"), Where(node), key, what);
  };
  // Only strings and keys are checked; other scalar values pass, and an array's items are reported
  // under the key that holds the array.
  if (const auto* text = node.as_string()) {
    if (std::string what = XmlCannotHold(text->get()); !what.empty()) return located(what);
  } else if (const auto* table = node.as_table()) {
    for (const auto& [k, value] : *table) {
      const std::string name(k.str());
      if (std::string what = XmlCannotHold(name); !what.empty())
        return Format(Tr("%1: a key holds %2"), Where(value), what);
      if (std::string found = XmlCannotHoldInNode(value, name); !found.empty()) return found;
    }
  } else if (const auto* array = node.as_array()) {
    for (const toml::node& item : *array) {
      if (std::string found = XmlCannotHoldInNode(item, key); !found.empty()) return found;
    }
  }
  return {};
}

}  // namespace

std::string XmlCannotHold(std::string_view text) {
  std::string what;
  FirstXmlDefect(text, what);
  return what;
}

std::string XmlCannotHoldInText(std::string_view text) {
  std::string what;
  const std::size_t at = FirstXmlDefect(text, what);
  if (at == std::string_view::npos) return {};
  const auto line =
      1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  return Format(Tr("line %1"), line) + ": " + what;
}

std::string XmlCannotHoldInTable(const toml::table& table) {
  for (const auto& [k, value] : table) {
    const std::string name(k.str());
    if (std::string what = XmlCannotHold(name); !what.empty())
      return Format(Tr("%1: a key holds %2"), Where(value), what);
    if (std::string found = XmlCannotHoldInNode(value, name); !found.empty()) return found;
  }
  return {};
}
