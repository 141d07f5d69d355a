// tav-report: draws the map sheet of a class map TAV wrote, one page of PDF or PNG.
//
//   tav-report [--size A4|A3] [--portrait] [--boundary FILE] [--map-name NAME]
//              MAP.tif SHEET.pdf|SHEET.png
//   tav-report [...] --format pdf|png MAP.tif -      (the sheet on standard output)
//
// Works without a display: Qt draws on its offscreen platform unless
// QT_QPA_PLATFORM says otherwise. Messages go to stderr. Exit 0 on success, 1 on
// an error (no sheet written, any file of that name left as it was), 2 on a usage error.

#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "MapSheet.h"
#include "Messages.h"
#include "Version.h"

namespace {

constexpr const char* kUsage =
    "usage: tav-report [--size A4|A3] [--portrait] [--boundary FILE] [--map-name NAME] MAP.tif "
    "SHEET.pdf|SHEET.png\n"
    "       tav-report [...] --format pdf|png MAP.tif -\n";

[[noreturn]] void UsageError(const std::string& message) {
  std::cerr << "tav-report: " << message << "\n" << kUsage;
  std::exit(2);
}

// Qt's notes about the offscreen platform's surroundings are no concern of the user's.
void QuietQtNotes(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  if (type == QtWarningMsg && message.startsWith(QStringLiteral("QStandardPaths:"))) return;
  std::cerr << "tav-report: " << message.toStdString() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  UseUsersLanguage();
  MapSheetRequest request;
  CLI::App app{"The map sheet of a class map TAV wrote", "tav-report"};
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.set_version_flag("--version", std::string("tav-report ") + kTavVersion);
  std::string paper = "A4";
  app.add_option("--size", paper, "The paper: A4 (the default) or A3");
  app.add_flag("--portrait", request.portrait, "A portrait page (landscape by default)");
  app.add_option("--boundary", request.boundary,
                 "A polygon or line file whose outline is drawn over the map");
  app.add_option("--map-name", request.shownName,
                 "The map's name on the sheet, where MAP is a copy of it not yet in its place");
  app.add_option("map", request.classMap, "The class map (tav-batch STUDY.toml --out MAP.tif)")
      ->required();
  std::string format;
  auto* formatOption =
      app.add_option("--format", format, "pdf or png: the sheet's format when SHEET is -");
  app.add_option("sheet", request.output,
                 "The sheet to write: .pdf, or .png at 300 dpi; - for standard output")
      ->required();
  for (CLI::Option* option : app.get_options())
    option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help() << std::flush;
    return 0;
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << "\n" << std::flush;
    return 0;
  } catch (const CLI::ParseError& error) {
    UsageError(error.what());
  }
  for (char& c : paper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (paper != "A4" && paper != "A3")
    UsageError(Format(Tr("--size must be A4 or A3, not \"%1\""), paper));
  request.paper = paper == "A3" ? SheetPaper::A3 : SheetPaper::A4;
  if (request.classMap.empty()) UsageError(Tr("no class map given"));
  if (request.output.empty()) UsageError(Tr("no sheet file given"));
  const bool toStdout = request.output == "-";
  for (char& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (toStdout && format != "pdf" && format != "png")
    UsageError(Tr("a sheet on standard output (-) needs --format pdf or --format png"));
  if (!toStdout && formatOption->count() > 0)
    UsageError("--format is for a sheet on standard output (-); a file's name gives its format");

  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform == nullptr || *platform == '\0') ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(QuietQtNotes);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QGuiApplication application(qtArgc, qtArgv);
  try {
    if (toStdout) {
      const std::string bytes =
          MapSheetBytes(request, format == "pdf" ? SheetFormat::Pdf : SheetFormat::Png);
      std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      std::cout.flush();
      if (!std::cout) {
        std::cerr << "tav-report: "
                  << Format(Tr("cannot write the sheet to standard output (%1)"),
                            TrSystemReason(errno))
                  << "\n";
        return 1;
      }
    } else {
      RenderMapSheet(request);
    }
  } catch (const TavError& error) {
    std::cerr << "tav-report: ";
    const std::string message = error.what();
    if (!error.Path().empty() && message.find(error.Path()) == std::string::npos)
      std::cerr << error.Path() << ": ";
    std::cerr << message;
    if (!error.Reason().empty() && message.find(error.Reason()) == std::string::npos)
      std::cerr << " (" << error.Reason() << ")";
    std::cerr << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "tav-report: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
