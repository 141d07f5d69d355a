#include "MapViewer.h"

#include <QPaintEvent>
#include <QPainter>

MapViewer::MapViewer(QWidget* parent) : QWidget(parent) {
  // Every pixel is painted from the picture; nothing of the parent shows through.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

void MapViewer::SetPlaneSize(float width, float height) {
  view_.SetPlaneSize(width, height);
  update();
}

void MapViewer::SetTextureEnabled(bool on) {
  view_.SetTextureEnabled(on);
  update();
}

void MapViewer::SetTextureImage(const RasterImage& map) {
  view_.SetTextureImage(map);
  update();
}

void MapViewer::SetKeyedTextureImage(const RasterImage& map, Colour keyColour) {
  view_.SetTextureImage(map, keyColour);
  update();
}

void MapViewer::RefreshView() { repaint(); }

void MapViewer::ZoomIn() {
  view_.ZoomIn();
  update();
}

void MapViewer::ZoomOut() {
  view_.ZoomOut();
  update();
}

const QImage& MapViewer::Picture() {
  if (picture_.size() != size() || pictureRevision_ != view_.Revision() + 1) {
    if (picture_.size() != size()) picture_ = QImage(size(), QImage::Format_RGB888);
    view_.RenderInto(picture_.bits(), static_cast<std::size_t>(picture_.bytesPerLine()),
                     picture_.width(), picture_.height());
    // Stored off by one so that a fresh widget (revision 0) still renders once.
    pictureRevision_ = view_.Revision() + 1;
  }
  return picture_;
}

void MapViewer::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QImage& picture = Picture();
  painter.drawImage(event->rect(), picture, event->rect());
}
