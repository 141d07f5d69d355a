#include "ExpressionText.h"

#include <muParser.h>

#include <cctype>
#include <set>

#include "Messages.h"

namespace expression {

bool IsNonAscii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

namespace {

bool IsNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || IsNonAscii(c);
}
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || IsNonAscii(c);
}
double IfFunction(double condition, double a, double b) { return condition != 0 ? a : b; }

}  // namespace

std::vector<NameUse> ScanNames(const std::string& text) {
  std::vector<NameUse> names;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (IsDigit(c) || (c == '.' && i + 1 < text.size() && IsDigit(text[i + 1]))) {
      while (i < text.size() && (IsDigit(text[i]) || text[i] == '.')) ++i;
      if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && IsDigit(text[j])) {
          i = j;
          while (i < text.size() && IsDigit(text[i])) ++i;
        }
      }
    } else if (IsNameStart(c)) {
      NameUse use;
      use.at = i;
      while (i < text.size() && IsNameChar(text[i])) ++i;
      use.name = text.substr(use.at, i - use.at);
      std::size_t j = i;
      while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
      use.call = j < text.size() && text[j] == '(';
      names.push_back(std::move(use));
    } else {
      ++i;
    }
  }
  return names;
}

std::size_t AssignmentAt(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') continue;
    const bool before = i > 0 && std::string("<>!=").find(text[i - 1]) != std::string::npos;
    const bool after = i + 1 < text.size() && text[i + 1] == '=';
    if (!before && !after) return i;
  }
  return std::string::npos;
}

std::size_t TopLevelCommaAt(const std::string& text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')') --depth;
    if (text[i] == ',' && depth <= 0) return i;
  }
  return std::string::npos;
}

std::string Place(const std::string& where) {
  const auto dot = where.find('.');
  if (dot == std::string::npos) return "[model] " + where;
  const std::string table = where.substr(0, dot);
  return (table == "layers" ? "[layers] " : "[model." + table + "] ") + where.substr(dot + 1);
}

std::string List(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? std::string(Tr("none")) : text;
}

std::string ParserMessage(std::string text) {
  for (const char* phrase : {" found at position ", " at expression position ", " at position "}) {
    const auto at = text.find(phrase);
    if (at == std::string::npos) continue;
    std::size_t end = at + std::string(phrase).size();
    while (end < text.size() && IsDigit(text[end])) ++end;
    text.erase(at, end - at);
  }
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::size_t CharacterAt(const std::string& text, std::size_t byte) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++characters;
  return characters;
}

void DefineExpressionFunctions(mu::Parser& parser) { parser.DefineFun("if", IfFunction); }

const std::set<std::string>& BuiltInConstants() {
  static const std::set<std::string> names = [] {
    mu::Parser parser;
    std::set<std::string> found;
    for (const auto& entry : parser.GetConst()) found.insert(entry.first);
    return found;
  }();
  return names;
}

}  // namespace expression
