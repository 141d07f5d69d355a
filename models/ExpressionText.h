#pragma once

// The text of an index expression as its compiler reads it: the names in it,
// where it assigns or gives more than one value, and how a fault in it is told.
// For IndexExpression.cpp and IndexProgram.cpp only.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace mu {
class Parser;
}

namespace expression {

// Bytes of UTF-8 letters beyond ASCII are taken into a name, so that "vegetação"
// is refused whole.
bool IsNonAscii(char c);
bool IsDigit(char c);

// A name in an expression's text: where it starts (0-based) and whether it is called.
struct NameUse {
  std::string name;
  std::size_t at = 0;
  bool call = false;
};

// The names of `text`, skipping numbers ("1.5e3" holds no name "e3").
std::vector<NameUse> ScanNames(const std::string& text);

// Where `text` assigns (a lone '=', not part of == <= >= !=); npos where it does not.
std::size_t AssignmentAt(const std::string& text);

// Where `text` has a comma outside every parenthesis; npos where it has none.
std::size_t TopLevelCommaAt(const std::string& text);

// Where a text is in the study file: "terms.relevo" is "[model.terms] relevo".
std::string Place(const std::string& where);

// Names as "a, b, c"; "none" for none.
std::string List(const std::vector<std::string>& names);

// muParser's message without its own 0-based position, which ours replaces:
// "Unexpected operator "*" found at position 7." is "unexpected operator "*"".
std::string ParserMessage(std::string text);

// The 1-based character of UTF-8 `text` at 1-based byte `byte`: a name such as
// "vegetação" takes more bytes than characters.
std::size_t CharacterAt(const std::string& text, std::size_t byte);

// Adds the functions muParser lacks ("if").
void DefineExpressionFunctions(mu::Parser& parser);

// The names of muParser's own constants ("_pi", "_e").
const std::set<std::string>& BuiltInConstants();

}  // namespace expression
