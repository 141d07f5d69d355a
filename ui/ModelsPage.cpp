/*
 * Builds the page for choosing a model at fixed positions: three radio buttons with TAV checked, a
 * caption, and three description boxes stacked in about the same place, of which ShowDescription
 * shows one. A fourth button is created and hidden at once.
 */
#include "ModelsPage.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "Controls.h"
#include "Descriptions.h"

namespace {

QPlainTextEdit* MakeDescription(QWidget* parent, const char* name, const QString& text, int top,
                                bool scrollBars) {
  // The three boxes share x 8, width 321 and height 393; only the top differs between them.
  auto* box = Make<QPlainTextEdit>(parent, name, 8, top, 321, 393);
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Tab stops every half inch.
  box->setTabStopDistance(48);
  // The TAV box gets no scroll bars, so whatever its text does not fit stays out of view.
  const Qt::ScrollBarPolicy policy = scrollBars ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  box->setHorizontalScrollBarPolicy(policy);
  box->setVerticalScrollBarPolicy(policy);
  box->setPlainText(text);
  return box;
}

}  // namespace

ModelsPage::ModelsPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TabSheet2"));

  GroupBox2 = Make<QGroupBox>(this, "GroupBox2", 8, 8, 321, 105);
  GroupBox2->setTitle(QStringLiteral("Modelos"));
  RDTAV = Make<QRadioButton>(GroupBox2, "RDTAV", 16, 24, 113, 17);
  RDTAV->setText(QStringLiteral("Modelo TAV"));
  RDTAV->setChecked(true);
  RDRoss = Make<QRadioButton>(GroupBox2, "RDRoss", 16, 48, 113, 17);
  RDRoss->setText(QStringLiteral("Modelo ROSS"));
  RDCrepani = Make<QRadioButton>(GroupBox2, "RDCrepani", 16, 72, 113, 17);
  RDCrepani->setText(QStringLiteral("Modelo CREPANI"));

  Label3 = MakeLabel(this, "Label3", "Descrição:", 16, 128, 51, 13);

  DescricaoTAV = MakeDescription(this, "DescricaoTAV", DescriptionTextTav(), 144, false);
  DescricaoROSS = MakeDescription(this, "DescricaoROSS", DescriptionTextRoss(), 144, true);
  DescricaoCrepani = MakeDescription(this, "DescricaoCrepani", DescriptionTextCrepani(), 136, true);

  BitBtn5 = Make<QPushButton>(this, "BitBtn5", 8, 120, 75, 25);
  BitBtn5->hide();
}

// 0 shows TAV, 1 ROSS and 2 Crepani; any other index hides all three.
void ModelsPage::ShowDescription(int shown) {
  // Always in this order.
  DescricaoTAV->setVisible(shown == 0);
  DescricaoROSS->setVisible(shown == 1);
  DescricaoCrepani->setVisible(shown == 2);
}
