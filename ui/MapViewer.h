#pragma once

#include <QImage>
#include <QWidget>

#include "MapView.h"
#include "Outlets.h"

// The widget that shows the MapView. It draws what MapView computes for its
// size and nothing else; it takes no mouse or key input. The picture is computed
// again only when the view's state or the widget's size has changed.
class MapViewer final : public QWidget, public ViewOutlet {
  Q_OBJECT

 public:
  explicit MapViewer(QWidget* parent = nullptr);

  // ViewOutlet: every change marks the widget for repainting; RefreshView repaints at once.
  void SetPlaneSize(float width, float height) override;
  void SetTextureEnabled(bool on) override;
  void SetTextureImage(const RasterImage& map) override;
  void RefreshView() override;
  // A map whose pixels of `keyColour` show the background.
  void SetKeyedTextureImage(const RasterImage& map, Colour keyColour);

  void ZoomIn();
  void ZoomOut();

  const MapView& View() const { return view_; }
  // The picture as the widget paints it.
  const QImage& Picture();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MapView view_;
  QImage picture_;
  std::uint64_t pictureRevision_ = 0;
};
