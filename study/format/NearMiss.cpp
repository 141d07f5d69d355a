#include "NearMiss.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace {

// U+00C0 to U+00FF, folded; nullptr keeps the character (× ÷ and the Icelandic thorn).
constexpr const char* kLatin1Folded[64] = {
    "a", "a", "a", "a", "a", "a", "ae", "c",     "e", "e", "e", "e", "i", "i", "i",     "i",   // C0
    "d", "n", "o", "o", "o", "o", "o",  nullptr, "o", "u", "u", "u", "u", "y", nullptr, "ss",  // D0
    "a", "a", "a", "a", "a", "a", "ae", "c",     "e", "e", "e", "e", "i", "i", "i",     "i",   // E0
    "d", "n", "o", "o", "o", "o", "o",  nullptr, "o", "u", "u", "u", "u", "y", nullptr, "y",   // F0
};

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of the no-break space (U+00A0, C2 A0) at `at`, or 0.
std::size_t NoBreakSpaceAt(std::string_view text, std::size_t at) {
  return at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xC2 &&
                 static_cast<unsigned char>(text[at + 1]) == 0xA0
             ? 2
             : 0;
}

std::string_view Trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    if (IsBlank(static_cast<unsigned char>(text[begin]))) {
      ++begin;
    } else if (const std::size_t n = NoBreakSpaceAt(text, begin)) {
      begin += n;
    } else {
      break;
    }
  }
  std::size_t end = text.size();
  while (end > begin) {
    if (IsBlank(static_cast<unsigned char>(text[end - 1]))) {
      --end;
    } else if (end >= begin + 2 && NoBreakSpaceAt(text, end - 2)) {
      end -= 2;
    } else {
      break;
    }
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string FoldForMatch(std::string_view text) {
  const std::string_view trimmed = Trim(text);
  std::string folded;
  folded.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const auto c = static_cast<unsigned char>(trimmed[i]);
    if (c >= 'A' && c <= 'Z') {
      folded += static_cast<char>(c - 'A' + 'a');
      continue;
    }
    // Two-byte UTF-8 of U+00C0 to U+00FF: C3 80 to C3 BF.
    if (c == 0xC3 && i + 1 < trimmed.size()) {
      const auto next = static_cast<unsigned char>(trimmed[i + 1]);
      if (next >= 0x80 && next <= 0xBF) {
        if (const char* base = kLatin1Folded[next - 0x80]) {
          folded += base;
        } else {
          folded.append(trimmed.substr(i, 2));
        }
        ++i;
        continue;
      }
    }
    folded += static_cast<char>(c);
  }
  return folded;
}

std::vector<NearMiss> FindNearMisses(const std::vector<std::string>& values,
                                     const std::vector<std::string>& keys) {
  const std::unordered_set<std::string> exact(keys.begin(), keys.end());
  std::unordered_map<std::string, std::vector<const std::string*>> byFolded;
  for (const std::string& key : keys) byFolded[FoldForMatch(key)].push_back(&key);
  std::vector<NearMiss> misses;
  for (const std::string& value : values) {
    if (exact.count(value)) continue;
    const auto found = byFolded.find(FoldForMatch(value));
    if (found == byFolded.end()) continue;
    for (const std::string* key : found->second) misses.push_back({value, *key});
  }
  return misses;
}

std::string NearMissText(const NearMiss& miss) {
  return "'" + miss.key + "' \u2248 '" + miss.value + "'";
}
