#include "Models.h"

#include "ModelCatalog.h"

RunResult RunModel(FragilityModel model, LayerSet& layers, const RunOutlets& outlets,
                   const std::optional<std::string>& outputPath, PassSplit split,
                   MapKeeping keeping, ReplacementFile* mapFile) {
  ModelRun run(model, layers, outlets);
  if (outputPath) run.SetOutputPath(*outputPath);
  if (mapFile) run.SetMapFile(*mapFile);
  run.SetPassSplit(split);
  run.SetMapKeeping(keeping);
  run.BeginRun();
  FactsOf(model).passes(run);
  run.PublishRun();
  return RunResult{run.RunMaximum(), run.RunMaximumText(), run.Counts()};
}
