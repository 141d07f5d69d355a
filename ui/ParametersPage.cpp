#include "ParametersPage.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <optional>

#include "ButtonPictures.h"
#include "Controls.h"
#include "ModelCatalog.h"
#include "StudyEditModel.h"

namespace {

QString LayerLine(const StudyEditModel& model, const LayerKey& key) {
  const LayerFields& layer = model.Layer(key);
  using Source = StudyLayer::Source;
  const QString file =
      layer.file.empty() ? QObject::tr("(sem arquivo)") : QString::fromStdString(layer.file);
  QString line = QStringLiteral("  %1: ").arg(QString::fromStdString(key.Name()));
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
  if (model.HasOwnModel() && !model.WeighsByFormula() && !layer.weight.empty())
    line += QObject::tr("; peso %1").arg(QString::fromStdString(layer.weight));
  std::size_t excluded = 0;
  for (const ExcludedRow& row : layer.exclude) excluded += !row.code.empty() && !row.name.empty();
  if (excluded > 0) line += QObject::tr("; %1 códigos excluídos").arg(excluded);
  return line;
}

// An index with its terms and constants, or the weights [model.ahp] gives with
// their consistency ratio.
void FormulaLines(const OwnModel& own, QStringList& lines) {
  if (own.index) {
    lines << QObject::tr("Modelo: próprio do estudo, índice %1")
                 .arg(QString::fromStdString(own.index->index));
    for (const auto& [name, text] : own.index->terms) {
      lines << QStringLiteral("  %1 = %2")
                   .arg(QString::fromStdString(name), QString::fromStdString(text));
    }
    for (const auto& [name, value] : own.index->constants) {
      lines << QStringLiteral("  %1 = %2")
                   .arg(QString::fromStdString(name), QString::fromStdString(ReclassNumber(value)));
    }
    return;
  }
  QStringList weights;
  for (std::size_t n = 0; n < own.ahp->layers.size(); ++n) {
    weights << QStringLiteral("%1 %2").arg(QString::fromStdString(own.ahp->layers[n]),
                                           QString::number(own.ahp->result.weights[n], 'f', 4));
  }
  lines << QObject::tr("Modelo: próprio do estudo, média ponderada por AHP (RC %1)")
               .arg(QString::number(own.ahp->result.cr, 'f', 3));
  lines << QObject::tr("  pesos: %1").arg(weights.join(QStringLiteral("; ")));
}

QString Summary(const StudyEditModel& model) {
  // What the editor keeps but does not edit is read from the study the fields make.
  std::optional<Study> study;
  try {
    study = model.ToStudy();
  } catch (const std::exception&) {
    // Told under "Falta para executar".
  }
  const OwnModel* own = study && study->ownModel ? &*study->ownModel : nullptr;
  QStringList lines;
  lines << QObject::tr("Estudo: %1").arg(QString::fromStdString(model.Name()));
  lines << QObject::tr("Arquivo: %1%2")
               .arg(QFileInfo(PathText(model.Path())).fileName(),
                    model.Modified() ? QObject::tr(" (alterações não salvas)") : QString());
  if (model.BuiltInModel()) {
    lines
        << QObject::tr("Modelo: %1").arg(QString::fromUtf8(ModelOf(*model.BuiltInModel()).caption));
  } else if (own && (own->index || own->ahp)) {
    FormulaLines(*own, lines);
  } else if (model.HasOwnModel()) {
    lines << QObject::tr("Modelo: próprio do estudo, %1")
                 .arg(model.Combination() == OwnModel::Combination::WeightedMean
                          ? QObject::tr("média ponderada")
                          : QObject::tr("soma ponderada"));
  }
  if (model.HasOwnModel()) {
    QStringList names;
    for (const ClassFields& c : model.Classes()) names << QString::fromStdString(c.name);
    lines << (names.isEmpty() ? QObject::tr("Classes: cinco classes iguais")
                              : QObject::tr("Classes: %1").arg(names.join(QStringLiteral(", "))));
  }
  lines << QObject::tr("Camadas:");
  for (const LayerKey& key : model.LayerKeys()) lines << LayerLine(model, key);
  if (const auto& grid = model.Grid()) {
    if (!grid->like.empty())
      lines << QObject::tr("Grade: a de %1").arg(QString::fromStdString(grid->like));
    else if (!grid->crs.empty())
      lines << QObject::tr("Grade: própria, pixel %1, %2")
                   .arg(QString::fromStdString(grid->pixel), QString::fromStdString(grid->crs));
    if (!grid->clip.empty())
      lines << QObject::tr("Recorte: %1%2")
                   .arg(QString::fromStdString(grid->clip),
                        grid->clipWhere.empty()
                            ? QString()
                            : QStringLiteral(", %1").arg(QString::fromStdString(grid->clipWhere)));
  }
  if (const auto& zones = model.Zones())
    lines << QObject::tr("Zonas: %1").arg(QString::fromStdString(zones->file));
  if (model.Network()) lines << QObject::tr("Camadas pela rede: sim");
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
