#pragma once

// Near misses between a layer's rules and its values: a rule key that equals a value
// but for letter case, accents or blanks around it ("granito" against "Granito",
// "Cambissolo Haplico" against "Cambissolo Háplico "). Texts are UTF-8; the accents
// folded are Latin-1's (Portuguese's among them), from a small table, so that no
// locale or ICU is needed.

#include <string>
#include <string_view>
#include <vector>

// The text as near misses compare it: blanks around it trimmed, the letters of
// Latin-1 without their accents (ç → c, æ → ae, ß → ss) and in lower case. Other
// characters, and bytes that are not UTF-8, are kept as they are.
std::string FoldForMatch(std::string_view text);

struct NearMiss {
  std::string value;  // as the layer holds it
  std::string key;    // the rule's key, as written
};

// For each value (in the order given) that no key equals exactly, the keys that
// equal it once both are folded.
std::vector<NearMiss> FindNearMisses(const std::vector<std::string>& values,
                                     const std::vector<std::string>& keys);

// "'granito' ≈ 'Granito'", the rule's key first, the way messages show a near miss.
std::string NearMissText(const NearMiss& miss);
