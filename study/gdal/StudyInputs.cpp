#include "StudyInputs.h"

#include <cpl_string.h>
#include <gdal_priv.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "GdalSupport.h"
#include "LayerFiles.h"
#include "StudyLayers.h"
#include "TavError.h"

namespace {

namespace fs = std::filesystem;

// The archive a GDAL path inside one reads ("/vsizip/data.zip/solo.tif": data.zip);
// the path itself where it is not inside an archive; empty for other GDAL paths.
std::string LocalFileOf(const std::string& path) {
  if (path.rfind("/vsi", 0) != 0) return path;
  for (const char* prefix : {"/vsizip/", "/vsitar/", "/vsigzip/", "/vsi7z/"}) {
    const std::string start = prefix;
    if (path.rfind(start, 0) != 0) continue;
    // The longest leading part that is a regular file is the archive.
    std::string rest = path.substr(start.size());
    if (!rest.empty() && rest.front() == '{') {
      const std::size_t end = rest.find('}');
      return end == std::string::npos ? std::string() : rest.substr(1, end - 1);
    }
    for (std::size_t slash = rest.size(); slash != std::string::npos && slash > 0;
         slash = rest.rfind('/', slash - 1)) {
      struct stat info {};
      const std::string part = rest.substr(0, slash);
      if (::stat(part.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return part;
    }
    return {};
  }
  return {};
}

// The files GDAL reads for a layer or vector file, opening it only where it is a
// regular file.
std::vector<std::string> GdalFilesOf(const std::string& path, bool vector) {
  std::vector<std::string> files;
  const std::string local = LocalFileOf(path);
  if (!local.empty() && local != path) files.push_back(local);
  if (IsBmpLayer(path)) return files;
  struct stat info {};
  if (path.rfind("/vsi", 0) != 0 && (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)))
    return files;
  if (path.rfind("/vsi", 0) == 0 && local.empty()) return files;  // no local file to read
  // A layer GDAL may not open (a FIFO beside it, a file it may not read) is not
  // opened here: the check of its layer says why.
  try {
    CheckLayerFile(path);
  } catch (const TavError&) {
    return files;
  }
  QuietGdal quiet;
  RegisterGdalDrivers();
  const unsigned kind = vector ? GDAL_OF_VECTOR : GDAL_OF_RASTER;
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
      GDALOpenEx(path.c_str(), kind | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dataset) return files;
  const CPLStringList list(dataset->GetFileList(), TRUE);
  for (int i = 0; i < list.size(); ++i) {
    const std::string file = LocalFileOf(list[i]);
    if (!file.empty()) files.push_back(file);
  }
  return files;
}

}  // namespace

std::vector<InputFile> StudyInputFiles(const Study& study,
                                       const std::vector<std::string>& vectorFiles) {
  std::vector<InputFile> files;
  auto add = [&](const std::string& path, const std::string& input, bool withSidecars) {
    std::vector<std::string> names{path};
    if (withSidecars) {
      names.push_back(path + ".aux.xml");
      names.push_back(fs::path(path).replace_extension(".qml").string());
    }
    for (const std::string& file : names) {
      std::error_code code;
      if (fs::exists(fs::symlink_status(file, code)) &&
          std::none_of(files.begin(), files.end(),
                       [&](const InputFile& known) { return known.path == file; }))
        files.push_back({file, input});
    }
  };
  // The study file alone: "STUDY.qml" beside it is the style of its default map.
  add(study.path, study.path, false);
  for (const StudyLayer* layer : study.AllLayers()) {
    add(layer->path, layer->path, true);
    for (const std::string& file :
         GdalFilesOf(layer->path, layer->source == StudyLayer::Source::Vector))
      add(file, layer->path, true);
  }
  for (const std::string& path : vectorFiles) {
    add(path, path, true);
    for (const std::string& file : GdalFilesOf(path, true)) add(file, path, true);
  }
  // The boundary the grid is clipped to, with the files GDAL reads for it.
  if (study.grid && !study.grid->clipPath.empty()) {
    const std::string& boundary = study.grid->clipPath;
    add(boundary, boundary, true);
    for (const std::string& file : GdalFilesOf(boundary, true)) add(file, boundary, true);
  }
  return files;
}
