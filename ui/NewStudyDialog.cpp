#include "NewStudyDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "EditorControls.h"

QString PresetCaption(StudyPresetKind kind) {
  switch (kind) {
    case spRossPotencial:
      return QObject::tr("Ross (1994): fragilidade potencial");
    case spRossEmergente:
      return QObject::tr("Ross (1994): fragilidade emergente");
    case spCrepani5:
      return QObject::tr("Crepani et al. (2001): vulnerabilidade, 5 classes");
    case spCrepani21:
      return QObject::tr("Crepani et al. (2001): vulnerabilidade, 21 classes");
    case spTav:
      return QObject::tr("TAV, o modelo do programa");
    case spOwn:
      break;
  }
  return QObject::tr("Modelo próprio");
}

NewStudyDialog::NewStudyDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("NovoEstudo"));
  setWindowTitle(tr("Novo estudo"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  auto* folderLine = new QHBoxLayout;
  EdPasta = Named<QLineEdit>(this, "EdPasta");
  EdPasta->setPlaceholderText(tr("a pasta onde o estudo (estudo.toml) será salvo"));
  BtnEscolherPasta = NamedButton(this, "BtnEscolherPasta", tr("Escolher…"));
  folderLine->addWidget(EdPasta, 1);
  folderLine->addWidget(BtnEscolherPasta);
  form->addRow(tr("Pasta:"), folderLine);
  CbMetodo = Named<QComboBox>(this, "CbMetodo");
  for (const StudyPreset& preset : StudyPresets())
    CbMetodo->addItem(PresetCaption(preset.kind), static_cast<int>(preset.kind));
  CbMetodo->setCurrentIndex(CbMetodo->findData(static_cast<int>(spCrepani5)));
  form->addRow(tr("Método:"), CbMetodo);
  layout->addLayout(form);
  TxCitacao = Named<QPlainTextEdit>(this, "TxCitacao");
  TxCitacao->setReadOnly(true);
  TxCitacao->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(TxCitacao, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(tr("Criar"));
  buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancelar"));
  layout->addWidget(buttons);
  resize(720, 480);

  const auto showCitation = [this] {
    const auto kind = static_cast<StudyPresetKind>(CbMetodo->currentData().toInt());
    TxCitacao->setPlainText(
        QString::fromStdString(NewStudyFromPreset(kind, "estudo.toml", "").Header()));
  };
  showCitation();
  connect(CbMetodo, &QComboBox::currentIndexChanged, this, showCitation);
  connect(BtnEscolherPasta, &QPushButton::clicked, this, [this] {
    const QString folder =
        QFileDialog::getExistingDirectory(this, tr("Pasta do novo estudo"), EdPasta->text());
    if (!folder.isEmpty()) EdPasta->setText(folder);
  });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (!EdPasta->text().trimmed().isEmpty()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

NewStudyDialog::Choice NewStudyDialog::Chosen() const {
  return {EdPasta->text().trimmed(), static_cast<StudyPresetKind>(CbMetodo->currentData().toInt())};
}

std::optional<NewStudyDialog::Choice> NewStudyDialog::Ask(QWidget* parent) {
  NewStudyDialog dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Chosen();
}
