#pragma once

// Making the study editor's controls: each named, for tests and for the user's
// keyboard, laid out by the editor's layouts rather than placed.

#include <QLabel>
#include <QPushButton>
#include <QString>

template <typename Widget>
Widget* Named(QWidget* parent, const char* name) {
  auto* widget = new Widget(parent);
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

inline QPushButton* NamedButton(QWidget* parent, const char* name, const QString& caption) {
  auto* button = Named<QPushButton>(parent, name);
  button->setText(caption);
  button->setAutoDefault(false);
  return button;
}

// Where a refused value's reason stands: next to its field, in dark red, wrapped
// onto as many lines as it needs; hidden while there is none.
inline QLabel* ReasonLabel(QWidget* parent, const char* name) {
  auto* label = Named<QLabel>(parent, name);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette red = label->palette();
  red.setColor(QPalette::WindowText, QColor(176, 0, 0));
  label->setPalette(red);
  label->hide();
  return label;
}

inline void ShowReason(QLabel* label, const QString& reason) {
  label->setText(reason);
  label->setVisible(!reason.isEmpty());
}
