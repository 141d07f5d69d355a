#pragma once

// Making the window's controls: the window's language and font, and a control of a
// given kind with its name and its place in its parent.

#include <QFont>
#include <QIcon>
#include <QString>
#include <string>

class QLabel;
class QPushButton;
class QWidget;

// The window in Portuguese: the core's messages (UsePortuguese) and Qt's own texts,
// those of its file and colour dialogs and a field's menu, where the system has Qt's
// translations (qt6-translations-l10n). Once per application; later calls do nothing.
void UsePortugueseInTheWindow();

// A sans font of `pixelSize` pixels character height (11 pixels: 8 points at 96 dots per inch).
QFont WindowFont(int pixelSize, bool bold);

QString Text(const char* utf8);

// A path as the file system spells it, and back.
QString PathText(const std::string& path);
std::string PathBytes(const QString& path);

template <typename Widget>
Widget* Make(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* widget = new Widget(parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int left, int top,
                  int width, int height);

// A button with its caption and its picture of 24 x 24 pixels left of it.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, const QIcon& icon,
                        int left, int top, int width, int height);
