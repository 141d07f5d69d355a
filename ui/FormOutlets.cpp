/*
 * Hands a run's progress and label text to Qt widgets. SetPosition repaints the bar at most once
 * per interval, and Flush settles the last position once the run ends.
 */
#include "FormOutlets.h"

#include <QLabel>
#include <QProgressBar>

std::int32_t ProgressBarOutlet::BarWidth() const { return bar_->width(); }

void ProgressBarOutlet::SetMaximum(std::int32_t maximum) { bar_->setMaximum(maximum); }

void ProgressBarOutlet::SetPosition(std::int32_t position) {
  position_ = position;
  // Repaints on the first call, at zero, at full, and once kRepaintIntervalMs has passed. Any
  // other call only records position_ for Flush.
  if (position == 0 || position == bar_->maximum() || !sincePaint_.isValid() ||
      sincePaint_.hasExpired(kRepaintIntervalMs)) {
    bar_->setValue(position);
    bar_->repaint();
    sincePaint_.start();
  }
}

void ProgressBarOutlet::Flush() {
  if (bar_->value() != position_) bar_->setValue(position_);
}

void LabelTextOutlet::SetLabelText(const std::string& text) {
  label_->setText(QString::fromStdString(text));
}
