// The study's grid, and the layers placed on it: read as they are, with an
// offset, or warped (together where they can be).

#include "PlanGrid.h"

#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>

#include "ClipBoundary.h"
#include "GdalSupport.h"
#include "GridBox.h"
#include "StudyEngine.h"
#include "StudyLayers.h"
#include "WarpedRaster.h"
#include "WindowPlan.h"

namespace {

// The pixel's ground area in square metres, roughly, to find the finest layer.
double PixelSquareMetres(const LayerGrid& grid) {
  if (!grid.geoTransform) return HUGE_VAL;
  const auto& gt = *grid.geoTransform;
  const double area = std::fabs(gt[1] * gt[5] - gt[2] * gt[4]);
  OGRSpatialReference srs;
  if (grid.crsWkt.empty() || srs.importFromWkt(grid.crsWkt.c_str()) != OGRERR_NONE) return area;
  if (srs.IsGeographic()) {
    const double latitude = (gt[3] + gt[5] * grid.height / 2.0) * M_PI / 180;
    return area * 111320.0 * 110574.0 * std::cos(latitude);
  }
  return area * std::pow(srs.GetLinearUnits(), 2);
}

// The layers on different grids: each difference, and the [grid] that would
// take them as they are (like the layer with the finest pixel).
[[noreturn]] void FailOnDifferentGrids(const StudyPlan& plan, std::vector<std::string> differences,
                                       const std::vector<std::size_t>& withGrid) {
  std::size_t finest = withGrid.front();
  for (std::size_t i : withGrid) {
    if (PixelSquareMetres(plan.readers[i]->Grid()) <
        PixelSquareMetres(plan.readers[finest]->Grid()))
      finest = i;
  }
  throw StudyGridError(std::move(differences),
                       "[grid]\nlike = \"" + plan.layers[finest]->Name() + "\"");
}

// [grid] like: the grid of the layer named.
LayerGrid GridLike(StudyPlan& plan, const ExplicitGrid& chosen) {
  const StudyLayer* like = plan.study->LayerNamed(chosen.like);
  LayerGrid grid;
  const auto model = std::find(plan.layers.begin(), plan.layers.end(), like);
  if (model != plan.layers.end()) {
    grid = plan.readers[static_cast<std::size_t>(model - plan.layers.begin())]->Grid();
  } else {
    grid = StudyLayerReader(*like).Grid();
  }
  plan.gridSource = "like " + chosen.like + " (" + grid.file + ")";
  return grid;
}

// [grid] crs and pixel, over its extent or, without one, the clip's box.
LayerGrid GridByCrsAndPixel(StudyPlan& plan, const ExplicitGrid& chosen,
                            std::vector<std::string>& notes) {
  const Study& study = *plan.study;
  const std::optional<std::string> crsWkt = CrsWktOf(chosen.crs);
  if (!crsWkt) {
    throw TavError(study.path + ": [grid] (line " + std::to_string(chosen.crsLine) +
                       "): crs must name a CRS GDAL knows, as an EPSG code, WKT or a PROJ "
                       "string (not a URL or a file), e.g. crs = \"EPSG:31983\"",
                   study.path);
  }
  GridBox box{chosen.xmin, chosen.ymin, chosen.xmax, chosen.ymax};
  if (!chosen.hasExtent) {
    plan.clip = std::make_unique<ClipBoundary>(chosen, *crsWkt, notes);
    box = SnapOutward(plan.clip->Box(), chosen.pixel);
  }
  const GridShape shape = ShapeOfBox(box, chosen.pixel);
  if (shape.width < 1 || shape.height < 1 || shape.width > 1000000 || shape.height > 1000000) {
    throw TavError(study.path + ": [grid]: the " + (chosen.hasExtent ? "extent" : "clip's box") +
                       " holds " + std::to_string(shape.width) + " x " +
                       std::to_string(shape.height) +
                       " pixels of that size; give a pixel size that makes 1 to 1000000 "
                       "pixels a side",
                   study.path);
  }
  LayerGrid grid;
  grid.width = static_cast<std::int32_t>(shape.width);
  grid.height = static_cast<std::int32_t>(shape.height);
  grid.geoTransform = shape.geoTransform;
  grid.crsWkt = *crsWkt;
  plan.gridSource = "crs " + chosen.crs + ", pixel " + ReclassNumber(chosen.pixel) +
                    (chosen.hasExtent ? ", extent" : ", the clip's box");
  return grid;
}

// The grid the layers' files share.
LayerGrid SharedGrid(StudyPlan& plan, const std::vector<std::size_t>& withGrid) {
  const Study& study = *plan.study;
  std::vector<LayerGrid> grids;
  for (std::size_t i : withGrid) grids.push_back(plan.readers[i]->Grid());
  if (grids.empty()) {
    throw TavError(
        study.path +
            ": no raster layer gives the study's grid; add [grid] with extent = [xmin, ymin, "
            "xmax, ymax], pixel = size and crs = \"EPSG:...\", or with crs, pixel and clip",
        study.path);
  }
  if (auto differences = CheckGrids(grids); !differences.empty())
    FailOnDifferentGrids(plan, std::move(differences), withGrid);
  plan.gridSource = "the layers' own";
  return grids.front();
}

// The grid cut to the box of the [grid] clip.
void CutToClip(StudyPlan& plan, const ExplicitGrid& chosen, LayerGrid& grid,
               std::vector<std::string>& notes) {
  const Study& study = *plan.study;
  if (!plan.clip) plan.clip = std::make_unique<ClipBoundary>(chosen, grid.crsWkt, notes);
  if (!grid.geoTransform) {
    throw TavError(study.path + ": [grid]: the grid has no georeference, so it cannot be clipped",
                   study.path);
  }
  const auto cut =
      CutToBox(GridShape{grid.width, grid.height, *grid.geoTransform}, plan.clip->Box());
  if (!cut) {
    throw TavError(chosen.clip + ": the boundary (" + plan.clip->Description() +
                       ") lies outside the study's grid; check its CRS, or the grid's",
                   chosen.clip);
  }
  grid.width = static_cast<std::int32_t>(cut->width);
  grid.height = static_cast<std::int32_t>(cut->height);
  grid.geoTransform = cut->geoTransform;
}

}  // namespace

// The study's grid: a layer's ([grid] like), a CRS and pixel over an extent or the
// clip's box, or the one the layers share; cut to the clip's box.
void ResolveGrid(StudyPlan& plan, std::vector<std::string>& notes) {
  const Study& study = *plan.study;
  std::vector<std::size_t> withGrid;  // layers whose files have grids of their own
  for (std::size_t i = 0; i < plan.layers.size(); ++i)
    if (plan.readers[i]) withGrid.push_back(i);
  const ExplicitGrid* chosen = study.grid ? &*study.grid : nullptr;
  LayerGrid grid;
  if (chosen && !chosen->like.empty()) {
    grid = GridLike(plan, *chosen);
  } else if (chosen && chosen->ByCrsAndPixel()) {
    grid = GridByCrsAndPixel(plan, *chosen, notes);
  } else {
    grid = SharedGrid(plan, withGrid);
  }
  grid.file = "[grid]";
  if (chosen && !chosen->clip.empty()) CutToClip(plan, *chosen, grid, notes);
  plan.grid = grid;
}

// A raster layer or DEM on the plan's grid: read as it is, with an offset, or
// warped. A DEM on a geographic grid needs a scale.
void PlaceLayer(StudyPlan& plan, std::size_t i) {
  StudyLayerReader* reader = plan.readers[i].get();
  if (!reader) return;
  const StudyLayer& layer = *plan.layers[i];
  OGRSpatialReference srs;
  const bool geographic = !plan.grid.crsWkt.empty() &&
                          srs.importFromWkt(plan.grid.crsWkt.c_str()) == OGRERR_NONE &&
                          srs.IsGeographic();
  if (layer.source == StudyLayer::Source::Dem && geographic && !layer.scale) {
    const bool own = reader->Grid().crsWkt == plan.grid.crsWkt;
    throw TavError(layer.file +
                       (own ? ": the DEM is in a geographic CRS ("
                            : ": the study's grid is in a geographic CRS (") +
                       CrsLabel(plan.grid.crsWkt) +
                       "), whose pixels are degrees; add scale = 111120 to the layer (metres of "
                       "ground per degree, for heights in metres), or give the study a projected "
                       "grid onto which the DEM is warped: [grid] crs = \"EPSG:31983\" (its UTM "
                       "zone) and pixel = 30, with an extent or a clip",
                   layer.file);
  }
  reader->PlaceOn(plan.grid, PlaceOnGrid(layer, reader->Grid(), plan.grid),
                  WarpMemoryBytes(plan.memoryBudgetMiB), kWarpThreads);
}

// Layers warped from one grid with one method are warped together, as the bands of
// one stack: the warper then finds each pixel's place in the source once for all.
void WarpTogether(StudyPlan& plan) {
  struct Group {
    const LayerGrid* grid;
    Resampling method;
    std::optional<double> xScale, yScale;
    GDALDataType type;
    std::vector<std::size_t> layers;
    std::vector<StackedBand> bands;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < plan.layers.size(); ++i) {
    StudyLayerReader* reader = plan.readers[i].get();
    const auto band = reader ? reader->StackableBand() : std::nullopt;
    if (!band) continue;
    const LayerPlacement& placement = reader->Placement();
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.method == placement.method && g.type == band->type &&
             CheckGrids({*g.grid, reader->Grid()}).empty();
    });
    if (group == groups.end()) {
      groups.push_back({&reader->Grid(),
                        placement.method,
                        placement.xScale,
                        placement.yScale,
                        band->type,
                        {},
                        {}});
      group = groups.end() - 1;
    }
    group->layers.push_back(i);
    group->bands.push_back(*band);
  }
  for (const Group& group : groups) {
    if (group.layers.size() < 2) continue;
    WarpRequest request;
    request.grid = plan.grid;
    request.method = group.method;
    request.xScale = group.xScale;
    request.yScale = group.yScale;
    request.warpMemoryBytes = WarpMemoryBytes(plan.memoryBudgetMiB);
    request.threads = kWarpThreads;
    auto warped = std::make_shared<WarpedRaster>(StackBands(group.bands, *group.grid), request,
                                                 plan.layers[group.layers.front()]->file);
    for (std::size_t n = 0; n < group.layers.size(); ++n)
      plan.readers[group.layers[n]]->ShareWarp(warped, n);
  }
}
