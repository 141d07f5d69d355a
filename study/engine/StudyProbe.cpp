#include "StudyProbe.h"

#include <gdal_priv.h>
#include <gdal_utils.h>

#include <atomic>
#include <cmath>

#include "GdalSupport.h"
#include "StudyLayers.h"
#include "StudyPrepare.h"

namespace {

// A name for a file in GDAL's memory, unique in the process.
std::string MemoryPath(const char* what) {
  static std::atomic<unsigned> next{0};
  return "/vsimem/tav-probe-" + std::to_string(next++) + "-" + what;
}

// GDAL files in memory, removed with the object (the layer readers take files on disk).
struct MemoryFiles {
  std::vector<std::string> paths;
  ~MemoryFiles() {
    for (const std::string& path : paths) VSIUnlink(path.c_str());
  }
};

// The 3 x 3 heights around (column, row) of the layer's DEM, as a DEM of their own.
void CutDem(const StudyLayer& layer, std::int32_t column, std::int32_t row,
            const std::string& target) {
  GDALDatasetUniquePtr dem(GDALDataset::FromHandle(GDALOpenEx(
      layer.path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dem) throw TavError(layer.file + ": cannot be read as a DEM", layer.path);
  const std::string window[] = {std::to_string(column - 1), std::to_string(row - 1), "3", "3"};
  const char* args[] = {"-of",
                        "VRT",
                        "-srcwin",
                        window[0].c_str(),
                        window[1].c_str(),
                        window[2].c_str(),
                        window[3].c_str(),
                        nullptr};
  GDALTranslateOptions* options = GDALTranslateOptionsNew(const_cast<char**>(args), nullptr);
  GDALDatasetH cut =
      GDALTranslate(target.c_str(), GDALDataset::ToHandle(dem.get()), options, nullptr);
  GDALTranslateOptionsFree(options);
  if (!cut) throw TavError(layer.file + ": its heights could not be read", layer.path);
  GDALClose(cut);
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
  geographic_ = GeographicCrs(plan_->grid.crsWkt);
}

StudyProbe::~StudyProbe() = default;

const LayerGrid& StudyProbe::Grid() const { return plan_->grid; }

std::optional<double> StudyProbe::GradeAt(std::size_t i, std::int32_t column, std::int32_t row) {
  QuietGdal quiet;
  const StudyLayer& layer = *plan_->layers[i];
  std::uint8_t code = kNoGrade;
  if (layer.source == StudyLayer::Source::Raster) {
    plan_->readers[i]->ReadGrades(Window{column, 1, row, 1}, &code);
  } else if (layer.source == StudyLayer::Source::Dem) {
    // GDAL gives no slope on the DEM's border.
    const LayerGrid& grid = plan_->grid;
    if (column < 1 || row < 1 || column >= grid.width - 1 || row >= grid.height - 1)
      return std::nullopt;
    MemoryFiles cutDem{{MemoryPath("dem.vrt")}};
    CutDem(layer, column, row, cutDem.paths[0]);
    StudyLayer cut = layer;
    cut.path = cutDem.paths[0];
    cut.band = 1;
    const TemporaryFile slope("-probe-slope.tif");
    MakeSlope(cut, slope.Path());
    StudyLayerReader reader(layer, PreparedLayerFile{slope.Path(), false});
    reader.ReadGrades(Window{1, 1, 1, 1}, &code);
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
    reader.ReadGrades(Window{0, 1, 0, 1}, &code);
  }
  if (code == kNoGrade) return std::nullopt;
  return LayerGradeValues(layer)[code];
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
