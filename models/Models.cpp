#include "Models.h"

#include "TavModel.h"

bool ModelAvailable(FragilityModel model) { return model == fmTav; }

RunResult RunModel(FragilityModel model, LayerSet& layers, const RunOutlets& outlets,
                   const std::optional<std::string>& outputPath) {
  if (!ModelAvailable(model)) throw TavError("This model is not available yet");
  ModelRun run(model, layers, outlets);
  if (outputPath) run.SetOutputPath(*outputPath);
  run.BeginRun();
  switch (model) {
    case fmTav: TavIndexPass(run); break;
    case fmRoss:
    case fmCrepani: break;
  }
  run.PublishRun();
  return RunResult{run.RunMaximum(), run.RunMaximumText(), run.Counts()};
}
