#include "OwnClassifier.h"

#include "Messages.h"
#include "StudyLayers.h"

OwnClassifier::OwnClassifier(const OwnModel& model, std::vector<std::vector<double>> gradeValues,
                             std::vector<OwnClass> classes)
    : model_(model),
      gradeValues_(std::move(gradeValues)),
      classes_(std::move(classes)),
      grades_(gradeValues_.size()) {}

void OwnClassifier::ClassifyRow(const std::vector<const std::uint8_t*>& codes, std::size_t count,
                                std::uint8_t* classes) {
  const std::size_t n = gradeValues_.size();
  for (std::size_t x = 0; x < count; ++x) {
    bool valid = true;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t code = codes[i][x];
      valid = valid && code != kNoGrade;
      grades_[i] = valid ? gradeValues_[i][code] : 0;
    }
    if (!valid) {
      classes[x] = 0;
      continue;
    }
    const double index = OwnModelIndex(model_, grades_);
    const std::uint8_t c = OwnClassOf(classes_, index);
    classes[x] = c;
    if (c == 0) {
      ++unclassed_;
    } else if (!largest_ || index > *largest_) {
      largest_ = index;
    }
  }
}

std::vector<std::string> OwnClassifier::Notes() const {
  if (unclassed_ == 0) return {};
  return {Format(Tr("[model]: %1 pixels have an index no class covers; they are no data in the "
                    "map"),
                 unclassed_)};
}
