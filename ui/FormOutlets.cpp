#include "FormOutlets.h"

#include <QLabel>
#include <QProgressBar>

std::int32_t ProgressBarOutlet::BarWidth() const { return bar_->width(); }

void ProgressBarOutlet::SetMaximum(std::int32_t maximum) { bar_->setMaximum(maximum); }

void ProgressBarOutlet::SetPosition(std::int32_t position) {
  bar_->setValue(position);
  if (!sincePaint_.isValid() || sincePaint_.hasExpired(kRepaintIntervalMs) ||
      position == bar_->maximum()) {
    bar_->repaint();
    sincePaint_.start();
  }
}

void LabelTextOutlet::SetLabelText(const std::string& text) {
  label_->setText(QString::fromStdString(text));
}
