// The main window's study runs: a model's map, an export, and one layer's grades,
// each on the StudyRunner's thread, then shown in the view and on "Resultado".

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "Controls.h"
#include "LayerGradesRun.h"
#include "LayerSet.h"
#include "MapViewer.h"
#include "ModelCatalog.h"
#include "ModelRun.h"
#include "Models.h"
#include "ResultPage.h"
#include "ShownMap.h"
#include "StudyRunner.h"
#include "StudySession.h"
#include "un_TAV.h"

namespace {

QString ModelCaption(FragilityModel model) { return QString::fromUtf8(ModelOf(model).caption); }

QString RunModelCaption(const StudyRunModel& model) {
  return model.builtIn ? ModelCaption(*model.builtIn) : QString::fromUtf8("próprio do estudo");
}

}  // namespace

void TForm1::ModelCommand(FragilityModel model) {
  if (runner_->Running()) return;
  if (session_->Edit()) {
    StartStudyRun(StudyRunModel{model});
    return;
  }
  const bool loaded = BasinLoaded();
  // Every run shows its map with the map's centre at the view's centre.
  GLSceneViewer1->CentreMap();
  shown_->Clear();
  cursorNote_.clear();
  std::optional<RunResult> result;
  Guarded([&] { result = RunModel(model, TheLayerSet(), Outlets()); });
  progress_->Flush();
  if (!loaded) {
    // The run above still wrote its automatic file; the view stays white.
    shownModel_.clear();
    statusNote_ = Text("nenhuma bacia carregada: abra uma bacia antes de escolher o modelo");
  } else if (result) {
    shownModel_ = ModelCaption(model);
    mapSource_ = sourceName_;
    statusNote_.clear();
    const PaintCounts& counts = result->counts;
    const RasterImage& map = TheLayerSet().ResultMap();
    TabSheet4->ShowBasinResult(
        std::vector<std::uint64_t>(counts.begin(), counts.end()),
        static_cast<std::uint64_t>(map.Width()) * static_cast<std::uint64_t>(map.Height()),
        result->runMaximumText);
    TabSheet4->SetLayers({});
  }
  ShowStatus();
  UpdateActions();
}

void TForm1::BtnExecutarClick(QObject*) {
  if (runner_->Running() || !session_->Edit()) return;
  const StudyEditModel& edit = *session_->Edit();
  if (!edit.BuiltInModel() && !edit.HasOwnModel()) {
    errorBox_(this, tr("Escolha o modelo do estudo no editor."));
    return;
  }
  // The model the study names: a built-in one, or its own.
  StartStudyRun(StudyRunModel{edit.BuiltInModel()});
}

void TForm1::StartStudyRun(StudyRunModel model, const std::string& chosenTarget, bool show) {
  Guarded([&] {
    StudyRunRequest request;
    // An export runs the study of the map shown; a map, the study as its editor holds it.
    request.study = show ? session_->StudyToRun() : shown_->StudyOfMap();
    request.model = model;
    // Without a chosen file the map goes beside the study, under the study's name (and
    // the model's, for a model not the study's own), as the batch tool writes it.
    if (!chosenTarget.empty()) request.out = chosenTarget;
    StudyPlanResult planned = PlanStudyRun(request);
    if (!planned.plan) {
      const StudyProblem& problem = planned.problems.front();
      errorBox_(this, ErrorBoxText(problem.message, problem.path));
      return;
    }
    std::shared_ptr<StudyPlan> plan = std::move(planned.plan);
    const std::string target = plan->target;
    shownPosition_ = -1;
    ProgressBar1->setRange(0, std::max(1, ProgressBar1->width()));
    ProgressBar1->setValue(0);
    statusNote_ = (show ? Text("executando o modelo ") : Text("exportando o modelo ")) +
                  RunModelCaption(model) + Text("…");
    ShowStatus();
    runner_->Start(
        plan, std::make_shared<ClassMapFileOutput>(target),
        [this](std::int64_t done, std::int64_t total) { StudyRunProgress(done, total); },
        [this, study = request.study, model, target, show](
            std::shared_ptr<const StudyRunReport> report, const QString& error) {
          StudyRunEnded(study, model, target, show, std::move(report), error);
        });
    SetRunning(true);
  });
}

void TForm1::StudyRunProgress(std::int64_t done, std::int64_t total) {
  if (!runner_->Running() || total <= 0) return;
  const std::int32_t position =
      static_cast<std::int32_t>(static_cast<std::int64_t>(ProgressBar1->maximum()) *
                                std::clamp<std::int64_t>(done, 0, total) / total);
  if (position == shownPosition_) return;
  shownPosition_ = position;
  ProgressBar1->setValue(position);
}

void TForm1::StudyRunEnded(std::shared_ptr<const Study> study, StudyRunModel model,
                           const std::string& target, bool show,
                           std::shared_ptr<const StudyRunReport> report, const QString& error) {
  SetRunning(false);
  if (!report) {
    ProgressBar1->setValue(0);
    statusNote_ = error.isEmpty() ? Text("execução cancelada; nenhum mapa gravado") : QString();
    ShowStatus();
    if (!error.isEmpty()) errorBox_(this, error);
    return;
  }
  statusNote_.clear();
  ProgressBar1->setValue(ProgressBar1->maximum());
  if (!show) {
    statusNote_ = Text("mapa exportado: ") + PathText(target);
    ShowStatus();
    return;
  }
  Guarded([&] {
    shown_->ShowStudyMap(study, model, target, report, ReadMapPreview(target));
    ShowPicture(shown_->Picture());
    shownModel_ = RunModelCaption(model);
    mapSource_ = QString::fromStdString(study->name);
    const std::string largest = LargestIndexText(report->largestIndex, UserDecimalSeparator());
    Label4->setText(QString::fromStdString(largest));
    TabSheet4->ShowStudyResult(*report, largest);
    std::vector<int> roles;
    for (const LayerRole& role : LayerRoles()) {
      if (study->Layer(role.kind)) roles.push_back(static_cast<int>(role.kind));
    }
    TabSheet4->SetLayers(roles);
  });
  ShowStatus();
  UpdateActions();
}

void TForm1::ShowPicture(const RasterImage& picture) {
  const MapView& view = GLSceneViewer1->View();
  const bool sameSize = view.PlaneWidth() == static_cast<float>(picture.Width()) &&
                        view.PlaneHeight() == static_cast<float>(picture.Height()) &&
                        view.TextureEnabled();
  GLSceneViewer1->SetPlaneSize(static_cast<float>(picture.Width()),
                               static_cast<float>(picture.Height()));
  GLSceneViewer1->SetTextureEnabled(true);
  GLSceneViewer1->SetKeyedTextureImage(picture, kWhite);
  picture_.SetPicture(picture);
  // A map of another size is shown whole; one of the same size at the zoom the last one had.
  if (sameSize)
    GLSceneViewer1->CentreMap();
  else
    GLSceneViewer1->Fit();
  cursorNote_.clear();
}

void TForm1::ShowLayerGrades(std::optional<LayerKind> role) {
  if (runner_->Running() || !shown_->HasStudyMap()) return;
  const std::shared_ptr<const StudyRunReport> mapReport = shown_->Report();
  if (!role) {
    // The map itself again, as its file holds it.
    Guarded([&] {
      shown_->ShowStudyMap(shown_->StudyOfMap(), *shown_->Model(), shown_->Path(), mapReport,
                           ReadMapPreview(shown_->Path()));
      ShowPicture(shown_->Picture());
      TabSheet4->ShowStudyResult(*mapReport,
                                 LargestIndexText(mapReport->largestIndex, UserDecimalSeparator()));
    });
    statusNote_.clear();
    ShowStatus();
    UpdateActions();
    return;
  }
  Guarded([&] {
    StudyPlanResult planned =
        PlanStudyRun(LayerGradesRequest(*shown_->StudyOfMap(), *role, mapReport->grid));
    if (!planned.plan) {
      const StudyProblem& problem = planned.problems.front();
      errorBox_(this, ErrorBoxText(problem.message, problem.path));
      TabSheet4->ChooseMap();
      return;
    }
    auto output = std::make_shared<PreviewOutput>();
    const QString layer = QString::fromLatin1(StudyRoleName(*role));
    statusNote_ = tr("lendo as notas de %1…").arg(layer);
    ShowStatus();
    runner_->Start(
        std::move(planned.plan), output,
        [this](std::int64_t done, std::int64_t total) { StudyRunProgress(done, total); },
        [this, output, role, layer](std::shared_ptr<const StudyRunReport> report,
                                    const QString& error) {
          SetRunning(false);
          statusNote_.clear();
          if (!report) {
            TabSheet4->ChooseMap();
            if (!error.isEmpty()) errorBox_(this, error);
          } else {
            shown_->ShowLayerGrades(*role, report, output->Preview());
            ShowPicture(shown_->Picture());
            TabSheet4->ShowLayerGrades(*report, layer);
            statusNote_ = tr("notas de %1").arg(layer);
          }
          ShowStatus();
          UpdateActions();
        });
    shownPosition_ = -1;
    ProgressBar1->setRange(0, std::max(1, ProgressBar1->width()));
    SetRunning(true);
  });
}

void TForm1::BtnCancelarClick(QObject*) {
  if (!runner_->Running()) return;
  runner_->Cancel();
  statusNote_ = Text("cancelando…");
  ShowStatus();
}
