#include "BasinsPage.h"

#include <QLabel>
#include <QPushButton>

#include "ButtonPictures.h"
#include "Controls.h"

BasinsPage::BasinsPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TabSheet1"));

  const QFont heading = WindowFont(16, true);
  QPalette grey = palette();
  grey.setColor(QPalette::WindowText, QColor(128, 128, 128));

  Label1 = MakeLabel(this, "Label1", "Bacias:", 8, 16, 60, 20);
  Label1->setFont(heading);
  Label1->setPalette(grey);

  const QIcon folder = ButtonIcon(ButtonPicture(bmFolder));
  BitBtn2 = MakeButton(this, "BitBtn2", "Bacia do Rio Belém", folder, 8, 40, 313, 41);
  BitBtn1 = MakeButton(this, "BitBtn1", "Bacia do Rio Cotia", folder, 8, 80, 313, 41);
  BitBtn7 = MakeButton(this, "BitBtn7", "Bacia do Rio Iraí", folder, 8, 120, 313, 41);
  BitBtn4 = MakeButton(this, "BitBtn4", "     Nova Bacia", folder, 8, 160, 313, 41);

  Label2 = MakeLabel(this, "Label2", "Modelos:", 8, 224, 73, 20);
  Label2->setFont(heading);
  Label2->setPalette(grey);

  const QIcon tick = ButtonIcon(ButtonPicture(bmTick));
  BtoTav = MakeButton(this, "BtoTav", "           TAV", tick, 8, 248, 313, 41);
  BtoCrepani = MakeButton(this, "BtoCrepani", "  CREPANI", tick, 8, 288, 313, 41);
  BtoRoss = MakeButton(this, "BtoRoss", "     ROSS", tick, 8, 328, 313, 41);

  BitBtn6 = MakeButton(this, "BitBtn6", "Salvar Mapa", ButtonIcon(ButtonPicture(bmFloppy)), 8, 408,
                       313, 41);
  // In the gap between the model buttons and "Salvar Mapa", only while a study run works.
  BtnCancelar = MakeButton(this, "BtnCancelar", "Cancelar", QIcon(), 8, 371, 313, 35);
  BtnCancelar->hide();

  QWidget::setTabOrder(BitBtn1, BitBtn2);
  QWidget::setTabOrder(BitBtn2, BtoTav);
  QWidget::setTabOrder(BtoTav, BitBtn4);
  QWidget::setTabOrder(BitBtn4, BitBtn6);
  QWidget::setTabOrder(BitBtn6, BitBtn7);
  QWidget::setTabOrder(BitBtn7, BtoCrepani);
  QWidget::setTabOrder(BtoCrepani, BtoRoss);
}

QList<QPushButton*> BasinsPage::Commands() const {
  return {BitBtn1, BitBtn2, BitBtn7, BitBtn4, BtoTav, BtoCrepani, BtoRoss, BitBtn6};
}
