#include "ZoneCommand.h"

#include <algorithm>
#include <ctime>

#include "FileLayer.h"
#include "Messages.h"
#include "TavError.h"
#include "TerminalProgress.h"
#include "Version.h"

namespace {

// The value of a map's metadata item; empty when it has none.
std::string MetadataOf(const TavClassMap& map, const std::string& key) {
  for (const auto& [k, v] : map.layout.metadata)
    if (k == key) return v;
  return {};
}

// "tav" -> "TAV"; a model of one's own with its combination and weights.
std::string ModelText(const TavClassMap& map) {
  const std::string model = MetadataOf(map, "TAV_MODEL");
  if (model == "own") {
    std::string text = "of its own";
    if (const std::string how = MetadataOf(map, "TAV_MODEL_COMBINATION"); !how.empty())
      text += ", " + how;
    if (const std::string weights = MetadataOf(map, "TAV_MODEL_WEIGHTS"); !weights.empty())
      text += "; weights " + weights;
    return text;
  }
  std::string upper = model;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The newest "modified YYYY-MM-DDTHH:MM:SSZ" among the map's inputs.
std::optional<std::time_t> NewestInputDate(const TavClassMap& map) {
  std::optional<std::time_t> newest;
  for (const auto& [key, value] : map.layout.metadata) {
    if (key.rfind("TAV_INPUT_", 0) != 0) continue;
    const std::size_t at = value.find("modified ");
    if (at == std::string::npos) continue;
    std::tm utc{};
    const char* end = ::strptime(value.c_str() + at + 9, "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (end == nullptr) continue;
    const std::time_t when = ::timegm(&utc);
    if (!newest || when > *newest) newest = when;
  }
  return newest;
}

}  // namespace

TableAbout ZoneTableAbout(const TavClassMap& map, const ZoneSource& zones) {
  TableAbout about;
  about.inputsDate = NewestInputDate(map);
  about.lines.emplace_back("study", MetadataOf(map, "TAV_STUDY_NAME"));
  about.lines.emplace_back("model", ModelText(map));
  about.lines.emplace_back("inputs modified",
                           about.inputsDate ? IsoDate(*about.inputsDate) : std::string());
  about.lines.emplace_back("map", map.path);
  std::string what = zones.path;
  if (!zones.layer.empty()) what += ", layer " + zones.layer;
  what += zones.field.empty() ? ", each feature by its id" : ", field " + zones.field;
  if (!zones.where.empty()) what += ", where " + zones.where;
  about.lines.emplace_back("zones", what);
  about.lines.emplace_back("program", std::string("TAV ") + kTavVersion);
  return about;
}

int RunZoneStatsCommand(const ZoneStatsOptions& options, std::ostream& out, std::ostream& err,
                        bool showProgress) {
  TerminalProgressBar bar(err);
  try {
    if (!IsTableFileName(options.tableFile)) {
      throw TavError(Format(Tr("%1: the zone table is written as .csv, .json or .xlsx; name the "
                               "file so"),
                            options.tableFile),
                     options.tableFile);
    }
    RefuseOutputThatIsAnInput(options.tableFile, {options.mapPath, options.zones.path});
    const TavClassMap map = OpenTavClassMap(options.mapPath);
    std::function<void(std::int64_t, std::int64_t)> progress;
    if (showProgress && !options.quiet)
      progress = [&bar](std::int64_t done, std::int64_t total) { bar.Show(done, total); };
    const ZoneAreaTable table =
        CountZonesOnMap(map, options.zones, options.memoryBudgetMiB, progress);
    bar.EndLine();
    for (const auto& note : table.notes) err << Format(Tr("note: %1"), note) << "\n";
    WriteTableFile(options.tableFile, ZoneTableOf(table), options.csvStyle,
                   ZoneTableAbout(map, options.zones));
    out.flush();
    return 0;
  } catch (const TavError& error) {
    bar.EndLine();
    err << error.what();
    if (!error.Reason().empty()) err << " (" << error.Reason() << ")";
    err << "\n";
    return 1;
  } catch (const std::exception& error) {
    bar.EndLine();
    err << error.what() << "\n";
    return 1;
  }
}
