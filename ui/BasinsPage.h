#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The page "Bácias": the basin buttons, the model buttons, "Salvar Mapa", and
// "Cancelar" while a study run works. The window binds the buttons to its commands.
class BasinsPage final : public QWidget {
  Q_OBJECT

 public:
  explicit BasinsPage(QWidget* parent = nullptr);

  // The buttons that start something: disabled while a study run works.
  QList<QPushButton*> Commands() const;

  QLabel* Label1;
  QPushButton* BitBtn2;
  QPushButton* BitBtn1;
  QPushButton* BitBtn7;
  QPushButton* BitBtn4;
  QLabel* Label2;
  QPushButton* BtoTav;
  QPushButton* BtoCrepani;
  QPushButton* BtoRoss;
  QPushButton* BitBtn6;
  QPushButton* BtnCancelar;  // shown only while a study run works
};
