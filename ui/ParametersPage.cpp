#include "ParametersPage.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ButtonPictures.h"
#include "Controls.h"
#include "ModelCatalog.h"
#include "StudyEditModel.h"

namespace {

QString LayerLine(const StudyEditModel& model, LayerKind role) {
  const LayerFields& layer = model.Layer(role);
  using Source = StudyLayer::Source;
  const QString file =
      layer.file.empty() ? QObject::tr("(sem arquivo)") : QString::fromStdString(layer.file);
  QString line = QStringLiteral("  %1: ").arg(QString::fromLatin1(StudyRoleName(role)));
  if (layer.source == Source::Dem) {
    line += QObject::tr("declividade do MDE %1").arg(file);
  } else if (layer.source == Source::Vector) {
    line += QObject::tr("polígonos de %1, campo %2")
                .arg(file, layer.attribute.empty() ? QObject::tr("(nenhum)")
                                                   : QString::fromStdString(layer.attribute));
  } else {
    line += file;
    if (!layer.band.empty())
      line += QObject::tr(", banda %1").arg(QString::fromStdString(layer.band));
  }
  std::size_t graded = 0;
  for (const RuleRow& row : layer.rules) graded += !row.grade.empty() && !row.value.empty();
  line += graded == 0 ? QObject::tr("; notas 1 a 5 como estão")
                      : QObject::tr("; %1 regras (%2)")
                            .arg(graded)
                            .arg(layer.ranges ? QObject::tr("intervalos") : QObject::tr("valores"));
  if (model.HasOwnModel() && !layer.weight.empty())
    line += QObject::tr("; peso %1").arg(QString::fromStdString(layer.weight));
  return line;
}

QString Summary(const StudyEditModel& model) {
  QStringList lines;
  lines << QObject::tr("Estudo: %1").arg(QString::fromStdString(model.Name()));
  lines << QObject::tr("Arquivo: %1%2")
               .arg(QFileInfo(PathText(model.Path())).fileName(),
                    model.Modified() ? QObject::tr(" (alterações não salvas)") : QString());
  if (model.BuiltInModel()) {
    lines
        << QObject::tr("Modelo: %1").arg(QString::fromUtf8(ModelOf(*model.BuiltInModel()).caption));
  } else if (model.HasOwnModel()) {
    lines << QObject::tr("Modelo: próprio do estudo, %1")
                 .arg(model.Combination() == OwnModel::Combination::WeightedMean
                          ? QObject::tr("média ponderada")
                          : QObject::tr("soma ponderada"));
    QStringList names;
    for (const ClassFields& c : model.Classes()) names << QString::fromStdString(c.name);
    lines << (names.isEmpty() ? QObject::tr("Classes: cinco classes iguais")
                              : QObject::tr("Classes: %1").arg(names.join(QStringLiteral(", "))));
  }
  lines << QObject::tr("Camadas:");
  for (const LayerRole& role : LayerRoles()) {
    if (model.HasLayer(role.kind)) lines << LayerLine(model, role.kind);
  }
  if (const auto& grid = model.Grid()) {
    lines << QObject::tr("Grade: própria, pixel %1, %2")
                 .arg(QString::fromStdString(grid->pixel), QString::fromStdString(grid->crs));
  }
  const auto problems = model.Problems();
  if (!problems.empty()) {
    lines << QString() << QObject::tr("Falta para executar:");
    for (const auto& p : problems)
      lines << QStringLiteral("  ") + QString::fromStdString(p.message);
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

ParametersPage::ParametersPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TabSheet3"));
  GroupBox3 = Make<QGroupBox>(this, "GroupBox3", 8, 8, 321, 513);
  GroupBox3->hide();
  TxResumo = Make<QPlainTextEdit>(this, "TxResumo", 8, 8, 321, 430);
  TxResumo->setReadOnly(true);
  TxResumo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  BtnEditarEstudo = MakeButton(this, "BtnEditarEstudo", "", QIcon(), 8, 446, 153, 34);
  BtnEditarEstudo->setText(tr("Editar estudo…"));
  BtnExecutar =
      MakeButton(this, "BtnExecutar", "", ButtonIcon(ButtonPicture(bmTick)), 168, 446, 161, 34);
  BtnExecutar->setText(tr("Executar"));
  ShowSummary(nullptr);
}

void ParametersPage::ShowSummary(const StudyEditModel* model) {
  if (!model) {
    TxResumo->setPlainText(
        tr("Nenhum estudo aberto.\n\nAbra um estudo com \"Nova Bacia\" ou \"Arquivos\" → \"Abrir "
           "estudo…\", ou comece um com \"Arquivos\" → \"Novo estudo…\"."));
  } else {
    TxResumo->setPlainText(Summary(*model));
  }
  BtnEditarEstudo->setEnabled(model != nullptr);
  BtnExecutar->setEnabled(model != nullptr);
}
