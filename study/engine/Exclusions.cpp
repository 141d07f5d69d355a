#include "Exclusions.h"

#include <algorithm>

#include "Messages.h"
#include "StudyEngine.h"
#include "StudyLayers.h"

Exclusions ExclusionsOf(const StudyPlan& plan, std::size_t modelClasses) {
  // Greys for excluded classes without a colour of their own.
  static constexpr Rgb kGreys[] = {{0x9e, 0x9e, 0x9e},
                                   {0x6e, 0x6e, 0x6e},
                                   {0xc8, 0xc8, 0xc8},
                                   {0x50, 0x50, 0x50},
                                   {0xb4, 0xb4, 0xb4}};
  // The greys the excluded codes' own colours take are left to them.
  std::vector<Rgb> greys;
  for (const Rgb& grey : kGreys) {
    const bool taken =
        std::any_of(plan.layers.begin(), plan.layers.end(), [&](const StudyLayer* l) {
          return std::any_of(l->exclude.begin(), l->exclude.end(),
                             [&](const ExcludedCode& e) { return e.colour == grey; });
        });
    if (!taken) greys.push_back(grey);
  }
  if (greys.empty()) greys.push_back(kGreys[0]);
  std::size_t nextGrey = 0;
  Exclusions exclusions;
  exclusions.firstValue.assign(plan.layers.size(), 0);
  exclusions.gradeCodes.assign(plan.layers.size(), 0);
  std::size_t value = modelClasses + 1;
  for (const LayerRole& role : LayerRoles()) {
    for (std::size_t i = 0; i < plan.layers.size(); ++i) {
      const StudyLayer& layer = *plan.layers[i];
      exclusions.gradeCodes[i] =
          static_cast<std::uint8_t>(LayerGradeValues(*plan.layers[i]).size() - 1);
      if (layer.role != role.kind || layer.exclude.empty()) continue;
      if (value + layer.exclude.size() - 1 > kMostMapClasses) {
        throw TavError(
            Format(
                Tr("%1: the map's classes and excluded codes come to %2; a map holds at most %3"),
                plan.study->path, std::to_string(value + layer.exclude.size() - 1),
                std::to_string(kMostMapClasses)),
            plan.study->path);
      }
      exclusions.firstValue[i] = static_cast<std::uint8_t>(value);
      exclusions.order.push_back(i);
      for (const ExcludedCode& code : layer.exclude) {
        const Rgb colour = code.colour ? *code.colour : greys[nextGrey++ % greys.size()];
        exclusions.classes.push_back(
            {static_cast<std::uint8_t>(value++), code.name, colour[0], colour[1], colour[2]});
      }
    }
  }
  return exclusions;
}
