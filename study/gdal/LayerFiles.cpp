#include "LayerFiles.h"

#include <cpl_minixml.h>
#include <fcntl.h>
#include <gdal_priv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

#include "GdalSupport.h"
#include "TavError.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kNotARegularFile = "Not a regular file";

[[noreturn]] void CannotOpen(const std::string& path, int error) {
  throw TavError(CannotOpenMessage(path, error), path);
}

[[noreturn]] void NotRegular(const std::string& path, const std::string& more = "") {
  throw TavError("Cannot open file \"" + path + "\". " + kNotARegularFile + more, path);
}

// A regular file the process may read. It is opened without waiting, so that a
// FIFO put in its place between the two looks cannot block.
void CheckRegularReadable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) CannotOpen(path, errno);
  if (!S_ISREG(info.st_mode)) NotRegular(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) CannotOpen(path, errno);
  struct stat opened {};
  const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  ::close(fd);
  if (!regular) NotRegular(path);
}

// The names in a folder, sorted, read once per folder however many files in it
// are checked (a mosaic's tiles share one).
class FolderNames {
 public:
  const std::vector<std::string>& In(const fs::path& folder) {
    auto [at, added] = folders_.try_emplace(folder.string());
    if (!added) return at->second;
    std::error_code code;
    fs::directory_iterator entries(folder, code);
    for (; !code && entries != fs::directory_iterator(); entries.increment(code))
      at->second.push_back(entries->path().filename().string());
    std::sort(at->second.begin(), at->second.end());
    return at->second;
  }

 private:
  std::map<std::string, std::vector<std::string>> folders_;
};

// The files beside `path` that GDAL may read with it ("solo.tif.aux.xml",
// "solo.tif.ovr", "solo.dbf"): none may be a FIFO, device or socket.
void CheckSiblings(const std::string& path, FolderNames& names) {
  const fs::path file(path);
  const std::string name = file.filename().string();
  const std::string stem = file.stem().string() + ".";  // "solo.tif." starts with it too
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const std::vector<std::string>& all = names.In(folder);
  for (auto at = std::lower_bound(all.begin(), all.end(), stem);
       at != all.end() && at->rfind(stem, 0) == 0; ++at) {
    if (*at == name) continue;
    std::error_code statusCode;
    const fs::file_status status = fs::status(folder / *at, statusCode);
    if (statusCode || !fs::exists(status) || fs::is_regular_file(status) ||
        fs::is_directory(status))
      continue;
    NotRegular((folder / *at).string(),
               "; GDAL reads it along with " + name + ": remove it or rename the layer");
  }
}

// The file on disk of an archive path's rest: the first component that is not a folder.
void CheckArchiveFile(const std::string& rest) {
  fs::path sofar;
  for (const fs::path& part : fs::path(rest)) {
    sofar /= part;
    struct stat info {};
    if (::stat(sofar.c_str(), &info) != 0) CannotOpen(sofar.string(), errno);
    if (S_ISDIR(info.st_mode)) continue;
    CheckRegularReadable(sofar.string());
    return;
  }
  CannotOpen(rest, EISDIR);
}

void CheckVirtualPath(const std::string& path) {
  for (const std::string& prefix : GdalNetworkPrefixes()) {
    if (path.rfind(prefix, 0) != 0) continue;
    if (!GdalNetworkAllowed()) {
      throw TavError(path + ": reads from the network (" + prefix +
                         "), which a study reaches only where its file says network = true; "
                         "add that line to the study if you mean it",
                     path);
    }
    return;
  }
  for (std::string_view prefix : kGdalArchivePrefixes) {
    if (path.rfind(prefix, 0) != 0) continue;
    const std::string rest = path.substr(prefix.size());
    if (IsGdalVirtualPath(rest)) return CheckVirtualPath(rest);
    if (!rest.empty() && rest.front() == '{') {
      const std::size_t close = rest.find('}');
      if (close == std::string::npos) CannotOpen(path, ENOENT);
      return CheckArchiveFile(rest.substr(1, close - 1));
    }
    return CheckArchiveFile(rest);
  }
  if (path.rfind("/vsimem/", 0) == 0) return;
  const std::string prefix = path.substr(0, path.find('/', 1) + 1);
  throw TavError(path + ": GDAL's " + prefix +
                     " is not read by studies; give a file on disk, or a path through "
                     "/vsizip/, /vsitar/ or /vsigzip/ (/vsicurl/ with network = true)",
                 path);
}

void CheckFile(const std::string& path, FolderNames& names) {
  if (IsGdalVirtualPath(path)) return CheckVirtualPath(path);
  CheckRegularReadable(path);
  CheckSiblings(path, names);
}

}  // namespace

void CheckLayerFile(const std::string& path) {
  FolderNames names;
  CheckFile(path, names);
}

namespace {

constexpr int kDeepestVrt = 8;

void CheckVrtTree(const CPLXMLNode* node, const std::string& folder, const std::string& file,
                  int depth, FolderNames& names);

void CheckVrtSource(const std::string& source, const std::string& file, int depth,
                    FolderNames& names) {
  const bool url = source.find("://") != std::string::npos && !IsGdalVirtualPath(source);
  try {
    if (url && !GdalNetworkAllowed()) {
      throw TavError(source +
                     ": reads from the network, which a study reaches only where its "
                     "file says network = true; add that line to the study if you mean it");
    }
    if (!url) CheckFile(source, names);
  } catch (const TavError& error) {
    throw TavError(file + ": a source of the VRT: " + error.what(), file);
  }
  if (url || LowerExtension(source) != ".vrt" || depth >= kDeepestVrt) return;
  CPLXMLTreeCloser tree(CPLParseXMLFile(source.c_str()));
  if (tree) {
    CheckVrtTree(tree.get(), fs::path(source).parent_path().string(), file, depth + 1, names);
  }
}

void CheckVrtTree(const CPLXMLNode* node, const std::string& folder, const std::string& file,
                  int depth, FolderNames& names) {
  for (; node; node = node->psNext) {
    if (node->eType != CXT_Element) continue;
    if (EQUAL(node->pszValue, "SourceFilename")) {
      std::string source = CPLGetXMLValue(node, nullptr, "");
      const bool relative = CPLTestBool(CPLGetXMLValue(node, "relativeToVRT", "0"));
      if (relative && !source.empty() && source.front() != '/')
        source = (fs::path(folder) / source).lexically_normal().string();
      if (!source.empty()) CheckVrtSource(source, file, depth, names);
    }
    CheckVrtTree(node->psChild, folder, file, depth, names);
  }
}

}  // namespace

void CheckVrtSources(GDALDataset& dataset, const std::string& file) {
  const GDALDriver* driver = dataset.GetDriver();
  if (!driver || !EQUAL(driver->GetDescription(), "VRT")) return;
  char** xml = dataset.GetMetadata("xml:VRT");
  if (!xml || !xml[0]) return;
  CPLXMLTreeCloser tree(CPLParseXMLString(xml[0]));
  const std::string folder = fs::path(dataset.GetDescription()).parent_path().string();
  // The tiles of a mosaic share a folder: it is read once, not once per tile.
  FolderNames names;
  if (tree) CheckVrtTree(tree.get(), folder, file, 0, names);
}
