#include "BasinCatalog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "Messages.h"

namespace {

constexpr BasinEntry kBasins[] = {
    {bnBelem, "Bacia do Rio Belém", "\\TAV\\BD\\Rio_Belem\\"},
    {bnCotia, "Bacia do Rio Cotia", "\\TAV\\BD\\Rio_Cotia\\"},
    {bnIrai, "Bacia do Rio Iraí", "\\TAV\\BD\\Rio_Irai\\"},
};

}  // namespace

const BasinEntry& BasinCatalog::Entry(BasinId id) { return kBasins[id]; }

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE)
      throw TavError(Format(Tr("Cannot read the current directory. %1"), TrSystemReason(errno)));
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string HostPath(const std::string& text) {
  std::string path = text;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

void LoadBasinFolder(LayerSet& layers, const std::string& basePath, FileAccess access) {
  // An error names the file it is about, for callers that show more than the message.
  auto load = [access](RasterImage& slot, const std::string& path) {
    try {
      slot.LoadBmp(path, access);
    } catch (const TavError& error) {
      if (!error.Path().empty()) throw;
      throw TavError(error.what(), path, error.Reason());
    } catch (const std::bad_alloc&) {
      throw TavError(Format(Tr("Not enough memory to load \"%1\""), path), path);
    }
  };
  for (int k = 0; k < kLayerKindCount; ++k) {
    const auto kind = static_cast<LayerKind>(k);
    load(layers.Layer(kind), basePath + LayerFileName(kind));
  }
  load(layers.ResultMap(), basePath + kBaseMapFileName);
}

std::vector<std::string> LoadedFiles(LayerSet& layers) {
  std::vector<std::string> files;
  auto add = [&](const RasterImage& slot) {
    if (!slot.SourcePath().empty()) files.push_back(slot.SourcePath());
  };
  for (int kind = 0; kind < kLayerKindCount; ++kind)
    add(layers.Layer(static_cast<LayerKind>(kind)));
  add(layers.ResultMap());
  return files;
}

void LoadBasin(LayerSet& layers, BasinId id) {
  LoadBasinFolder(layers, CurrentDirectory() + HostPath(BasinCatalog::Entry(id).folder));
}

void LoadBasin(BasinId id) { LoadBasin(TheLayerSet(), id); }
