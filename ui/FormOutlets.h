#pragma once

#include <QElapsedTimer>

#include "Outlets.h"
#include "RasterImage.h"

class QLabel;
class QProgressBar;

// The window's side of a model run: the progress bar, the hidden maximum label
// and the hidden picture box. (The map view is its own outlet, MapViewer.)

// A run holds the user-interface thread, so the bar would only be drawn at the
// end. It is repainted on the spot instead, but at most every
// kRepaintIntervalMs: the position goes to the bar then, when it is 0 or full,
// and when the command ends (Flush), so that drawing never slows the run down.
class ProgressBarOutlet final : public ProgressOutlet {
 public:
  static constexpr qint64 kRepaintIntervalMs = 40;

  explicit ProgressBarOutlet(QProgressBar* bar) : bar_(bar) {}
  std::int32_t BarWidth() const override;  // the bar's current width in pixels
  void SetMaximum(std::int32_t maximum) override;
  void SetPosition(std::int32_t position) override;
  // Gives the bar the last position set, if it does not show it yet.
  void Flush();

 private:
  QProgressBar* bar_;
  std::int32_t position_ = 0;
  QElapsedTimer sincePaint_;
};

class LabelTextOutlet final : public LabelOutlet {
 public:
  explicit LabelTextOutlet(QLabel* label) : label_(label) {}
  void SetLabelText(const std::string& text) override;

 private:
  QLabel* label_;
};

// The hidden picture box keeps its own copy of the map; it is never drawn.
class PictureBoxOutlet final : public PictureOutlet {
 public:
  void SetPicture(const RasterImage& map) override { picture_ = map.Snapshot(); }
  const RasterImage& Picture() const { return picture_; }

 private:
  RasterImage picture_;
};
