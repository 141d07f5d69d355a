#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>

#include "MapView.h"
#include "Outlets.h"

// The widget that shows the MapView. It draws what MapView computes for its
// size and nothing else. The mouse wheel zooms about the cursor and a drag with
// the left button moves the map; no key input. The picture is computed again
// only when the view's state or the widget's size has changed.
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
  // The whole map in the widget, centred.
  void Fit();
  // The map's centre back at the widget's centre.
  void CentreMap();
  // No map: the white background alone, as at start.
  void Clear();
  // The wheel's zoom factor per notch (120 units of angle).
  static constexpr double kWheelStep = 1.25;

  // Told the texture point under the cursor whenever the cursor moves over the
  // widget or the map moves under it; none when it leaves the map.
  using CursorListener = std::function<void(std::optional<MapView::TexturePoint>)>;
  void SetCursorListener(CursorListener listener) { cursorListener_ = std::move(listener); }

  const MapView& View() const { return view_; }
  // The picture as the widget paints it.
  const QImage& Picture();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  MapView view_;
  QImage picture_;
  std::uint64_t pictureRevision_ = 0;
  std::optional<QPointF> dragFrom_;
  CursorListener cursorListener_;
  void TellCursor(const QPointF& at);
};
