#include "BasinCatalog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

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
    if (errno != ERANGE) throw TavError("Cannot read the current directory. " + SystemReason(errno));
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string HostPath(const std::string& text) {
  std::string path = text;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

void LoadBasinFolder(LayerSet& layers, const std::string& basePath) {
  static constexpr LayerKind kOrder[] = {lkCoberturaVegetal, lkAntropica, lkClima,   lkRocha,
                                         lkAPP,              lkDeclividade, lkSolo};
  for (LayerKind kind : kOrder) layers.Layer(kind).LoadBmp(basePath + LayerFileName(kind));
  layers.ResultMap().LoadBmp(basePath + kBaseMapFileName);
}

void LoadBasin(LayerSet& layers, BasinId id) {
  LoadBasinFolder(layers, CurrentDirectory() + HostPath(BasinCatalog::Entry(id).folder));
}

void LoadBasin(BasinId id) { LoadBasin(TheLayerSet(), id); }
