#include "ExpressionClassifier.h"

#include "Messages.h"

ExpressionClassifier::ExpressionClassifier(const IndexExpression& expression,
                                           std::vector<std::vector<double>> gradeValues,
                                           std::vector<OwnClass> classes,
                                           std::size_t mostCombinations)
    : evaluator_(
          expression, std::move(gradeValues),
          [classes = std::move(classes)](double index) { return OwnClassOf(classes, index); }, {},
          mostCombinations) {}

void ExpressionClassifier::ClassifyRow(const std::vector<const std::uint8_t*>& codes,
                                       std::size_t count, std::uint8_t* classes) {
  evaluator_.ClassRow(codes, count, classes);
}

std::vector<std::string> ExpressionClassifier::Notes() const {
  std::vector<std::string> notes;
  if (const std::uint64_t n = evaluator_.NotFinite(); n > 0) {
    notes.push_back(
        n == 1 ? Tr("[model] index: 1 pixel has an index that is not a finite number (a division "
                    "by zero, the logarithm of 0, ...); no data in the map")
               : Format(Tr("[model] index: %1 pixels have an index that is not a finite number (a "
                           "division by zero, the logarithm of 0, ...); no data in the map"),
                        n));
  }
  if (const std::uint64_t n = evaluator_.Unclassed(); n > 0) {
    notes.push_back(
        n == 1 ? Tr("[model]: 1 pixel has an index no class covers; it is no data in the map")
               : Format(Tr("[model]: %1 pixels have an index no class covers; they are no data "
                           "in the map"),
                        n));
  }
  return notes;
}
