#include "StudyProbe.h"

#include <gdal_priv.h>

#include <cmath>

#include "GdalSupport.h"
#include "StudyLayers.h"
#include "StudyPrepare.h"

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
  geographic_ = GeographicCrs(plan_->grid.crsWkt);
}

StudyProbe::~StudyProbe() = default;

const LayerGrid& StudyProbe::Grid() const { return plan_->grid; }

std::optional<double> StudyProbe::GradeAt(std::size_t i, std::int32_t column, std::int32_t row) {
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
  // No data, or a code the layer keeps out of the index: no grade.
  const std::vector<double> grades = LayerGradeValues(layer);
  if (code == kNoGrade || code >= grades.size()) return std::nullopt;
  return grades[code];
}

std::optional<StudyProbe::Result> StudyProbe::At(std::int32_t column, std::int32_t row) {
  const LayerGrid& grid = plan_->grid;
  if (column < 0 || row < 0 || column >= grid.width || row >= grid.height) return std::nullopt;
  Result result;
  std::vector<double> grades;
  bool all = true;
  for (std::size_t i = 0; i < plan_->layers.size(); ++i) {
    const std::optional<double> grade = GradeAt(i, column, row);
    result.grades.emplace_back(plan_->layers[i]->role, grade);
    all = all && grade.has_value();
    grades.push_back(grade.value_or(0));
  }
  if (!all) return result;
  if (plan_->ownModel) {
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
