#include "StudyProbe.h"

#include <gdal_priv.h>

#include <cmath>

#include "ClipBoundary.h"
#include "GdalSupport.h"
#include "IndexEvaluator.h"
#include "StudyLayers.h"
#include "StudyPrepare.h"

namespace {

// The rounded index of an index of one's own over one pixel's grades, given in the
// order of the layers it reads; NaN where it is not finite.
double ExpressionIndex(const Study& study, const IndexDefinition& index,
                       const std::vector<double>& grades) {
  const IndexExpression expression(index, study.LayerNames());
  std::vector<std::vector<double>> gradeValues;
  for (double grade : grades) gradeValues.push_back({NAN, grade});  // code 1: the grade
  IndexEvaluator evaluator(expression, std::move(gradeValues));
  const std::uint8_t code = 1;
  const std::vector<const std::uint8_t*> codes(grades.size(), &code);
  double value = NAN;
  evaluator.IndexRow(codes, 1, &value);
  return value;
}

}  // namespace

StudyProbe::StudyProbe(std::shared_ptr<const Study> study, StudyRunModel model) {
  StudyRunRequest request;
  request.study = std::move(study);
  request.model = model;
  StudyPlanResult planned = PlanStudyRun(request);
  if (!planned.plan) {
    const StudyProblem& problem = planned.problems.front();
    throw TavError(problem.message, problem.path, problem.reason);
  }
  plan_ = std::move(planned.plan);
  if (plan_->ownModel) {
    ownClasses_ = OwnModelClassesOf(*plan_->ownModel, plan_->layers);
    mapClasses_ = OwnMapClasses(ownClasses_);
  } else {
    mapClasses_ = MapClassesOf(ModelOf(*plan_->model.builtIn).classes);
  }
  exclusions_ = ExclusionsOf(*plan_, mapClasses_.size());
  mapClasses_.insert(mapClasses_.end(), exclusions_.classes.begin(), exclusions_.classes.end());
  geographic_ = GeographicCrs(plan_->grid.crsWkt);
}

StudyProbe::~StudyProbe() = default;

const LayerGrid& StudyProbe::Grid() const { return plan_->grid; }

std::uint8_t StudyProbe::CodeAt(std::size_t i, std::int32_t column, std::int32_t row) {
  QuietGdal quiet;
  const StudyLayer& layer = *plan_->layers[i];
  std::uint8_t code = kNoGrade;
  if (layer.source != StudyLayer::Source::Vector) {
    // A raster or a DEM through the plan's reader, placed on the grid: a DEM's slope
    // from the heights around the pixel, a layer on another grid warped as a run reads it.
    plan_->readers[i]->ReadGrades(Window{column, 1, row, 1}, &code);
  } else {
    // The grid of this one pixel.
    LayerGrid pixel = plan_->grid;
    pixel.width = pixel.height = 1;
    if (pixel.geoTransform) {
      auto& gt = *pixel.geoTransform;
      const double x = gt[0] + column * gt[1] + row * gt[2];
      const double y = gt[3] + column * gt[4] + row * gt[5];
      gt[0] = x;
      gt[3] = y;
    }
    const TemporaryFile polygons("-probe-polygons.tif");
    RasterisePolygons(layer, pixel, polygons.Path());
    StudyLayerReader reader(layer, PreparedLayerFile{polygons.Path(), true});
    reader.PlaceOn(pixel, LayerPlacement{}, 0, 1);
    reader.ReadGrades(Window{0, 1, 0, 1}, &code);
  }
  return code;
}

std::optional<StudyProbe::Result> StudyProbe::At(std::int32_t column, std::int32_t row) {
  const LayerGrid& grid = plan_->grid;
  if (column < 0 || row < 0 || column >= grid.width || row >= grid.height) return std::nullopt;
  Result result;
  if (plan_->clip) {
    std::uint8_t inside = 0;
    plan_->clip->Mask(grid, Window{column, 1, row, 1}, &inside);
    result.outside = inside == 0;
    if (result.outside) return result;
  }
  std::vector<std::uint8_t> codes;
  for (std::size_t i = 0; i < plan_->layers.size(); ++i) codes.push_back(CodeAt(i, column, row));
  // A code a layer keeps out of the index: the class of the first such layer in the
  // roles' order.
  for (std::size_t i : exclusions_.order) {
    const std::uint8_t grades = exclusions_.gradeCodes[i];
    if (codes[i] == kNoGrade || codes[i] <= grades) continue;
    const std::size_t value = std::size_t{exclusions_.firstValue[i]} + codes[i] - grades - 1;
    result.mapClass = static_cast<std::uint8_t>(value);
    for (const MapClass& c : exclusions_.classes) {
      if (c.value == value) result.excluded = c.name;
    }
    break;
  }
  std::vector<double> grades;
  bool all = true;
  for (std::size_t i = 0; i < plan_->layers.size(); ++i) {
    // No data, or a code the layer keeps out of the index: no grade.
    const std::vector<double> values = LayerGradeValues(*plan_->layers[i]);
    std::optional<double> grade;
    if (codes[i] != kNoGrade && codes[i] < values.size()) grade = values[codes[i]];
    result.grades.emplace_back(plan_->layers[i]->role, grade);
    all = all && grade.has_value();
    grades.push_back(grade.value_or(0));
  }
  if (result.excluded) return result;
  if (!all) return result;
  if (plan_->ownModel && plan_->ownModel->index) {
    const double index = ExpressionIndex(*plan_->study, *plan_->ownModel->index, grades);
    if (std::isnan(index)) return result;
    result.index = index;
    result.mapClass = OwnClassOf(ownClasses_, index);
  } else if (plan_->ownModel) {
    result.index = OwnModelIndex(*plan_->ownModel, grades);
    result.mapClass = OwnClassOf(ownClasses_, *result.index);
  } else {
    const BuiltInModel& model = ModelOf(*plan_->model.builtIn);
    std::vector<int> whole;
    for (double g : grades) whole.push_back(static_cast<int>(g));
    result.index = model.index(whole.data());
    result.mapClass = static_cast<std::uint8_t>(model.studyClassOf(*result.index));
  }
  return result;
}
