#include "MapMetadata.h"

#include <sys/stat.h>

#include <cctype>
#include <ctime>

#include "ClipBoundary.h"
#include "StudyEngine.h"
#include "StudyLayers.h"
#include "Version.h"

namespace {

std::string UpperName(const StudyLayer& layer) {
  std::string name = layer.Name();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// "path; 1234 bytes; modified 2026-12-15T09:00:00Z": enough to tell which file a map came from.
std::string InputDescription(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return path;
  char when[32] = "";
  std::tm utc{};
  const std::time_t seconds = info.st_mtim.tv_sec;
  if (::gmtime_r(&seconds, &utc)) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return path + "; " + std::to_string(info.st_size) + " bytes; modified " + when;
}

}  // namespace

ClassMapLayout MapLayoutOf(const StudyPlan& plan, const std::vector<MapClass>& classes,
                           const std::vector<OwnClass>& ownClasses) {
  ClassMapLayout layout;
  layout.width = plan.grid.width;
  layout.height = plan.grid.height;
  layout.geoTransform = plan.grid.geoTransform;
  layout.crsWkt = plan.grid.crsWkt;
  layout.classes = classes;
  layout.overviews = plan.overviews;
  auto& metadata = layout.metadata;
  metadata.emplace_back("TAV_MODEL", plan.ownModel ? "own" : ModelName(*plan.model.builtIn));
  if (plan.ownModel) {
    for (auto& item : OwnModelMetadata(*plan.ownModel, ownClasses))
      metadata.push_back(std::move(item));
  }
  for (const StudyLayer* layer : plan.layers) {
    if (layer->rules)
      metadata.emplace_back("TAV_RULES_" + UpperName(*layer), layer->rules->Describe());
  }
  // How the grid was chosen and cut, and how each layer not on it came onto it.
  metadata.emplace_back("TAV_GRID", plan.gridSource);
  if (plan.clip) metadata.emplace_back("TAV_CLIP", plan.clip->Description());
  for (std::size_t i = 0; i < plan.layers.size(); ++i) {
    const StudyLayerReader* reader = plan.readers[i].get();
    if (reader && reader->Placement().kind == LayerPlacement::Kind::Warp) {
      metadata.emplace_back("TAV_RESAMPLE_" + UpperName(*plan.layers[i]),
                            std::string(ResamplingName(reader->Placement().method)));
    }
  }
  metadata.emplace_back("TAV_STUDY_NAME", plan.study->name);
  metadata.emplace_back("TAV_STUDY", plan.study->text);
  for (const StudyLayer* layer : plan.layers) {
    metadata.emplace_back("TAV_INPUT_" + UpperName(*layer),
                          InputDescription(layer->path) +
                              (layer->band != 1 ? "; band " + std::to_string(layer->band) : ""));
  }
  metadata.emplace_back("TAV_VERSION", kTavVersion);
  return layout;
}

TableAbout StudyTableAbout(const Study& study, const StudyRunModel& model) {
  std::vector<std::string> notes;
  std::vector<const StudyLayer*> layers;
  std::string modelText;
  try {
    if (model.builtIn) {
      layers = LayersForModel(study, *model.builtIn, notes);
      modelText = ModelOf(*model.builtIn).caption;
    } else if (study.ownModel) {
      layers = LayersForOwnModel(study, *study.ownModel, notes);
      modelText = "of its own, " + std::string(CombinationName(study.ownModel->combination));
    }
  } catch (const TavError&) {
    // A study that cannot run has no tables; its sheet names what it can.
  }
  std::vector<std::string> inputs{study.path};
  for (const StudyLayer* layer : layers) inputs.push_back(layer->path);
  TableAbout about;
  about.inputsDate = NewestModification(inputs);
  about.lines.emplace_back("study", study.name);
  about.lines.emplace_back("model", modelText);
  about.lines.emplace_back("inputs modified",
                           about.inputsDate ? IsoDate(*about.inputsDate) : std::string());
  about.lines.emplace_back("study file", study.path);
  about.lines.emplace_back("program", std::string("TAV ") + kTavVersion);
  return about;
}
