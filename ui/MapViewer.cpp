/*
 * Passes each ViewOutlet call and each user gesture on to the MapView and schedules a repaint;
 * paintEvent draws the picture that Picture caches. Wheel and move events also tell the listener
 * which texture point is under the cursor.
 */
#include "MapViewer.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

MapViewer::MapViewer(QWidget* parent) : QWidget(parent) {
  // Every pixel is painted from the picture; nothing of the parent shows through.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // No focus, because the widget takes no key input.
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
}

void MapViewer::Fit() {
  view_.Fit(width(), height());
  update();
}

void MapViewer::Clear() {
  view_.SetTextureEnabled(false);
  // A plane of no size draws nothing, whatever the zoom.
  view_.SetPlaneSize(0, 0);
  view_.CentreMap();
  update();
}

void MapViewer::CentreMap() {
  view_.CentreMap();
  update();
}

void MapViewer::TellCursor(const QPointF& at) {
  if (!cursorListener_) return;
  if (!rect().contains(at.toPoint())) {
    cursorListener_(std::nullopt);
    return;
  }
  // A point inside the widget goes to TextureAt with the widget's size; a point outside, as in a
  // drag past the edge, reports none.
  cursorListener_(view_.TextureAt(at.x(), at.y(), width(), height()));
}

void MapViewer::wheelEvent(QWheelEvent* event) {
  // One notch is 120 units: a delta of 240 is two notches, a zoom of 1.25 squared, 1.5625, about
  // the cursor. A fine wheel's smaller deltas give fractional powers.
  const double notches = event->angleDelta().y() / 120.0;
  if (notches == 0) return;
  const QPointF at = event->position();
  view_.ZoomAbout(std::pow(kWheelStep, notches), at.x(), at.y(), width(), height());
  update();
  // The map moved under a still cursor, so the point under it is reported again.
  TellCursor(at);
  event->accept();
}

void MapViewer::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragFrom_ = event->position();
  event->accept();
}

void MapViewer::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  if (dragFrom_ && (event->buttons() & Qt::LeftButton)) {
    view_.PanBy(at.x() - dragFrom_->x(), at.y() - dragFrom_->y());
    // The anchor moves with each event, so each PanBy is the step since the last move, not since
    // the press.
    dragFrom_ = at;
    update();
  }
  TellCursor(at);
  event->accept();
}

void MapViewer::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragFrom_.reset();
  event->accept();
}

void MapViewer::leaveEvent(QEvent* event) {
  if (cursorListener_) cursorListener_(std::nullopt);
  QWidget::leaveEvent(event);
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

// repaint paints at once, where update only queues a paint.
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
  // Redrawn when the size or the view's revision has changed; the buffer is reallocated only when
  // the size has.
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
  // Only the exposed part of the picture is copied.
  painter.drawImage(event->rect(), picture, event->rect());
}
