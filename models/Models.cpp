#include "Models.h"

#include "CrepaniModel.h"
#include "RossModel.h"
#include "TavModel.h"

bool ModelAvailable(FragilityModel model) {
  switch (model) {
    case fmTav:
    case fmRoss:
    case fmCrepani: return true;
  }
  return false;
}

RunResult RunModel(FragilityModel model, LayerSet& layers, const RunOutlets& outlets,
                   const std::optional<std::string>& outputPath) {
  ModelRun run(model, layers, outlets);
  if (outputPath) run.SetOutputPath(*outputPath);
  run.BeginRun();
  switch (model) {
    case fmTav: TavIndexPass(run); break;
    case fmRoss: RossPasses(run); break;
    case fmCrepani: CrepaniIndexPass(run); break;
  }
  run.PublishRun();
  return RunResult{run.RunMaximum(), run.RunMaximumText(), run.Counts()};
}
