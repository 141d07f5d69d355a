#pragma once

#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClassMapLayout.h"
#include "MapPreview.h"
#include "MapView.h"
#include "RasterImage.h"
#include "StudyEngine.h"

class StudyProbe;

// The study map the view shows, and what is said of the point under the cursor:
// its coordinates with the precision of the map's CRS (6 decimals in degrees, 1 in
// metres), and the class and index of the map's pixel there, worked out for that
// pixel alone by a StudyProbe (nothing of the run is kept for it). A map of one
// layer's grades says the grade there instead.
class ShownMap {
 public:
  ShownMap();
  ~ShownMap();

  // A study run's map: its picture, made from `preview` in the classes' colours
  // (no data white, the view's background).
  void ShowStudyMap(std::shared_ptr<const Study> study, StudyRunModel model, std::string path,
                    std::shared_ptr<const StudyRunReport> report, const MapPreview& preview);
  // The grades of `role`'s layer, as a map of their own.
  void ShowLayerGrades(LayerKind role, std::shared_ptr<const StudyRunReport> report,
                       const MapPreview& preview);
  void Clear();

  bool HasStudyMap() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  const std::shared_ptr<const Study>& StudyOfMap() const { return study_; }
  const std::optional<StudyRunModel>& Model() const { return model_; }
  const std::shared_ptr<const StudyRunReport>& Report() const { return report_; }
  // The layer whose grades are shown, if any.
  const std::optional<LayerKind>& GradesOf() const { return gradesOf_; }
  const RasterImage& Picture() const { return picture_; }

  // The coordinates under the cursor, without what needs a pixel worked out; empty
  // off the map or for a map without a georeference.
  QString Coordinates(const MapView::TexturePoint& point) const;
  // What the map holds at the point: the class's name and the index, or the grade.
  QString PixelText(const MapView::TexturePoint& point);

 private:
  // The map's pixel under a point of the picture.
  std::array<std::int32_t, 2> MapPixel(const MapView::TexturePoint& point) const;

  std::shared_ptr<const Study> study_;
  std::optional<StudyRunModel> model_;
  std::string path_;
  std::shared_ptr<const StudyRunReport> report_;
  std::optional<LayerKind> gradesOf_;
  MapPreview preview_;
  RasterImage picture_;
  bool geographic_ = false;
  std::unique_ptr<StudyProbe> probe_;  // made the first time a pixel is asked about
  bool probeFailed_ = false;
};

// The picture of a class map's preview: each class in its colour, no data white.
RasterImage PictureOf(const MapPreview& preview, const std::vector<MapClass>& classes);
