#include "Controls.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTranslator>

#include "ButtonPictures.h"
#include "Messages.h"

namespace {

// "MS Sans Serif" is not on the systems the window runs on; a sans font of the same size is.
const QString kFontFamily = QStringLiteral("Liberation Sans");

}  // namespace

void UsePortugueseInTheWindow() {
  UsePortuguese();
  static bool done = false;
  QCoreApplication* application = QCoreApplication::instance();
  if (done || application == nullptr) return;
  done = true;
  auto* qtTexts = new QTranslator(application);
  if (qtTexts->load(QStringLiteral("qtbase_pt_BR"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(qtTexts);
  } else {
    delete qtTexts;
  }
}

QFont WindowFont(int pixelSize, bool bold) {
  QFont font(kFontFamily);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

QString PathText(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string PathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int left, int top,
                  int width, int height) {
  auto* label = Make<QLabel>(parent, name, left, top, width, height);
  label->setTextFormat(Qt::PlainText);
  label->setText(Text(caption));
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, const QIcon& icon,
                        int left, int top, int width, int height) {
  auto* button = Make<QPushButton>(parent, name, left, top, width, height);
  button->setText(Text(caption));
  button->setIcon(icon);
  button->setIconSize(QSize(kGlyphSize, kGlyphSize));
  button->setAutoDefault(false);
  return button;
}
