#include "IndexProgram.h"

#include <muParser.h>
#include <omp.h>

#include <algorithm>
#include <string>

#include "ExpressionText.h"
#include "Messages.h"

using expression::DefineExpressionFunctions;
using expression::ParserMessage;
using expression::Place;

struct IndexProgram::Parts {
  std::vector<std::vector<double>> inputs;   // per layer
  std::vector<std::vector<double>> outputs;  // per piece
  std::vector<std::unique_ptr<mu::Parser>> parsers;
};

IndexProgram::IndexProgram(const IndexExpression& expression, const std::vector<double>& constants,
                           std::size_t chunk)
    : parts_(std::make_unique<Parts>()), chunk_(std::max<std::size_t>(chunk, 1)) {
  const auto& definition = expression.Definition();
  if (constants.size() != definition.constants.size())
    throw TavError(Format(Tr("an index's constants were given %1 values for %2"),
                          std::to_string(constants.size()),
                          std::to_string(definition.constants.size())));
  parts_->inputs.assign(expression.Layers().size(), std::vector<double>(chunk_, 0));
  parts_->outputs.assign(expression.Pieces().size(), std::vector<double>(chunk_, 0));
  const auto& pieces = expression.Pieces();
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    auto parser = std::make_unique<mu::Parser>();
    try {
      DefineExpressionFunctions(*parser);
      for (std::size_t c = 0; c < constants.size(); ++c)
        parser->DefineConst(definition.constants[c].first, constants[c]);
      for (std::size_t layer : pieces[p].layers)
        parser->DefineVar(expression.Layers()[layer], parts_->inputs[layer].data());
      for (std::size_t earlier : pieces[p].pieces)
        parser->DefineVar(pieces[earlier].name, parts_->outputs[earlier].data());
      parser->SetExpr(pieces[p].text);
    } catch (const mu::Parser::exception_type& error) {
      throw TavError(Place(p + 1 == pieces.size() ? "index" : "terms." + pieces[p].name) + ": " +
                     ParserMessage(error.GetMsg()));
    }
    parts_->parsers.push_back(std::move(parser));
  }
}

IndexProgram::~IndexProgram() = default;

double* IndexProgram::Input(std::size_t layer) { return parts_->inputs[layer].data(); }

const double* IndexProgram::Evaluate(std::size_t count) {
  const int n = static_cast<int>(std::min(count, chunk_));
  // Debian's muParser spreads its bulk mode over an OpenMP team. The callers run
  // their own threads (the study engine reads on one and classes on the other),
  // and a team spinning on a busy machine costs more than it gives: the bulk
  // evaluation stays on the calling thread.
  struct OneThread {
    int before = omp_get_max_threads();
    OneThread() { omp_set_num_threads(1); }
    ~OneThread() { omp_set_num_threads(before); }
  } oneThread;
  for (std::size_t p = 0; p < parts_->parsers.size(); ++p) {
    try {
      parts_->parsers[p]->Eval(parts_->outputs[p].data(), n);
    } catch (const mu::Parser::exception_type& error) {
      throw TavError(Place(p + 1 == parts_->parsers.size() ? "index" : "terms") + ": " +
                     ParserMessage(error.GetMsg()));
    }
  }
  return parts_->outputs.back().data();
}
