#pragma once

// A study: the user's own layers, anywhere on disk, named in a TOML file.
//
//   name = "Bacia do Rio Pardo"
//   model = "ross"                       # a built-in model's key (ModelCatalog)
//   [layers]                             # role = file, or a table {file, band}
//   declividade = "slope_grades.tif"
//   solo = { file = "solos.tif", band = 1 }
//
// A role is one of the seven layer names of a basin folder in lower case. A study
// with a [model] table of its own may name its layers as it likes (`amplitude`,
// `dissecacao`): any [a-z_][a-z0-9_]* that is not a function's name in an index
// expression (IndexExpression.h). Paths are relative to the study file. The key
// order carries no meaning.
//
// A layer is a table of source keys, so that later sources (a DEM, a polygon
// theme) and rules (reclassification) are new keys of that table, and a model of
// one's own is a `[model]` table in the place of the model's name. Errors are
// raised as TavError, naming the study file and saying what to do.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HexColour.h"
#include "LayerSet.h"
#include "ModelCatalog.h"
#include "OwnModel.h"
#include "Reclass.h"
#include "Resampling.h"

// A code of a layer kept out of the index (urban areas, water): its pixels take a
// class of their own after the model's, with this name and colour.
//   exclude = { 24 = "Área urbana", 33 = "Corpos d'água" }
//   colours = { 24 = "#9e9e9e", 33 = "#3f7fff" }
struct ExcludedCode {
  std::string code;              // as written
  std::optional<double> number;  // the code as a number, where it is one
  std::string name;
  std::optional<Rgb> colour;  // none: a grey of the map's own
};

struct StudyLayer {
  // Where the layer's values come from: a raster's band, the slope in percent of
  // a DEM (`dem = "srtm.tif"`), or a polygon theme's attribute (`vector =
  // "solos.gpkg", attribute = "classe"`) rasterised onto the study's grid.
  enum class Source { Raster, Dem, Vector };
  LayerKind role = lkSolo;
  // The layer's key under [layers] where it names no role ("amplitude"); empty for
  // a role's layer, whose key is its role's.
  std::string name;
  Source source = Source::Raster;
  std::string file;  // as written in the study
  std::string path;  // the file, resolved against the study file's folder
  int band = 1;      // 1-based
  // A DEM in a geographic CRS: ground units per degree (e.g. 111120 for metres).
  std::optional<double> scale;
  std::string attribute;         // a polygon theme's field
  std::string vectorLayer;       // a polygon theme's layer; empty: the first
  std::optional<Reclass> rules;  // `reclass` or `values`; none: the values are grades 1 to 5
  // How a raster or DEM not on the study's grid is warped onto it; none: the
  // default for what it holds (DefaultResampling).
  std::optional<Resampling> resample;
  std::vector<ExcludedCode> exclude;  // numbers ascending, then texts
  // A polygon theme's text encoding (an iconv name such as "ISO-8859-1"); empty: UTF-8.
  std::string encoding;

  // What the layer holds, for the default resampling.
  LayerContent Content() const {
    if (source == Source::Dem) return LayerContent::Heights;
    return rules && rules->IsRanges() ? LayerContent::Continuous : LayerContent::Codes;
  }
  // The excluded code a value is, if any.
  const ExcludedCode* ExcludedNumber(double value) const;
  const ExcludedCode* ExcludedText(std::string_view text) const;

  // The layer's key under [layers]: its name, or its role's key.
  std::string Name() const { return name.empty() ? std::string(StudyRoleName(role)) : name; }
};

// Why `name` cannot name a layer of one's own ("is the name of a function ..."),
// empty where it can. A role's key always can.
std::string LayerNameProblem(const std::string& name);

// The study's grid, chosen once, and the boundary it is clipped to:
//   [grid]
//   like = "declividade"                    # the grid of that layer's source, or
//   crs = "EPSG:31983"                      # a CRS and a pixel size, with
//   pixel = 30
//   extent = [xmin, ymin, xmax, ymax]       # an extent, or the clip's box snapped to the pixel
//   clip = "bacia.gpkg"                     # a boundary: pixels outside it are outside
//   clip_layer = "bacias"                   # optional: a layer of the file
//   clip_where = "NOME = 'Rio Pardo'"       # optional: an OGR attribute filter
// Without like, crs and pixel, the grid is the one the layers share, cut to the
// clip. The CRS is an EPSG code, WKT or a PROJ string, never a URL or a file; it is
// resolved when a run is planned (GridOfExplicit): reading a study file needs no GDAL.
struct ExplicitGrid {
  std::string like;  // a role, or empty
  bool hasExtent = false;
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  double pixel = 0;  // 0: none given
  std::string crs;   // as written; empty: none given
  int crsLine = 0;   // where, for messages
  std::string clip;  // as written; empty: no clip
  std::string clipPath;
  std::string clipLayer;
  std::string clipWhere;

  bool ByCrsAndPixel() const { return !crs.empty(); }
};

// The zones whose areas a run counts (municipalities, sub-basins), as the run's
// --zones would give them:
//   [zones]
//   file = "municipios.gpkg"
//   attribute = "nome"     # the field that names a zone; without it, each feature by its id
//   layer = "municipios"   # the layer of the file; without it, the first
//   where = "uf = 'PA'"    # an attribute filter (OGR SQL) choosing the zones
struct StudyZones {
  std::string file;  // as written in the study
  std::string path;  // the file, resolved against the study file's folder
  std::string attribute;
  std::string layer;
  std::string where;
};

struct Study {
  std::string path;                     // the study file
  std::string text;                     // its text, kept for the map's metadata
  std::string name;                     // `name`, or the study file's stem
  std::optional<FragilityModel> model;  // `model = "..."`, or
  std::optional<OwnModel> ownModel;     // a [model] table
  std::optional<ExplicitGrid> grid;
  std::optional<StudyZones> zones;
  // `network = true`: GDAL may reach the network for the study's layers (a
  // /vsicurl/ path, a VRT's remote source). Off by default.
  bool network = false;
  // At most one per role; present roles only.
  std::array<std::optional<StudyLayer>, kLayerKindCount> layers;
  // The layers whose names are no role, sorted by name; only with a [model] table.
  std::vector<StudyLayer> namedLayers;

  const StudyLayer* Layer(LayerKind kind) const {
    const auto& layer = layers[static_cast<std::size_t>(kind)];
    return layer ? &*layer : nullptr;
  }
  // The layer of a [layers] key, a role's or a name of its own; nullptr where none.
  const StudyLayer* LayerNamed(std::string_view key) const;
  // Every layer: the roles' in their order, then the named ones.
  std::vector<const StudyLayer*> AllLayers() const;
  std::vector<std::string> LayerNames() const;
};

// Parses the text of a study file; `studyPath` names it in messages and anchors
// relative layer paths.
Study ParseStudy(const std::string& text, const std::string& studyPath);
// Reads and parses a study file.
Study LoadStudyFile(const std::string& studyPath);

// The layers `model` reads, in the order the model lists them. A role the model
// reads but the study lacks is a TavError naming the role; a role the study has
// but the model does not read gives a note ("rocha: not read by the ROSS model;
// ignored") in `notes`.
// For a built-in model, a layer whose rules give a grade other than a whole 1
// to 5 is a TavError naming the layer and the rule.
std::vector<const StudyLayer*> LayersForModel(const Study& study, FragilityModel model,
                                              std::vector<std::string>& notes);
// The same for the study's [model] table: the layers it weighs, in the order of
// its weights, or those its index reads, in the order of AllLayers(). Layers it
// does not read, and terms and constants the index does not use, give notes; so
// does an inconsistency that [model.ahp] accepts.
std::vector<const StudyLayer*> LayersForOwnModel(const Study& study, const OwnModel& model,
                                                 std::vector<std::string>& notes);
