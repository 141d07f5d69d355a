#include "GdalSupport.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cstdio>
#include <mutex>

#include "Messages.h"

void RegisterGdalDrivers() {
  static std::once_flag once;
  std::call_once(once, [] {
    GDALAllRegister();
    ApplyGdalNetworkSetting();
  });
}

std::string WktOf(const OGRSpatialReference* srs) {
  std::string text;
  if (!srs) return text;
  char* wkt = nullptr;
  const char* options[] = {"FORMAT=WKT2_2019", nullptr};
  if (srs->exportToWkt(&wkt, options) == OGRERR_NONE && wkt) text = wkt;
  CPLFree(wkt);
  return text;
}

bool GeographicCrs(const std::string& crsWkt) {
  OGRSpatialReference srs;
  return !crsWkt.empty() && srs.importFromWkt(crsWkt.c_str()) == OGRERR_NONE && srs.IsGeographic();
}

std::optional<std::string> CrsWktOf(const std::string& userInput) {
  QuietGdal quiet;
  OGRSpatialReference srs;
  // An EPSG code, WKT or a PROJ string: never a URL to fetch nor a file to read.
  if (srs.SetFromUserInput(userInput.c_str(),
                           OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get()) !=
      OGRERR_NONE)
    return std::nullopt;
  return WktOf(&srs);
}

std::string RawFileShortfall(GDALDataset& dataset) {
  GDALDataset::RawBinaryLayout layout;
  if (!dataset.GetRawBinaryLayout(layout) || layout.eDataType == GDT_Unknown) return {};
  // The byte after the last pixel, whichever way the offsets run.
  const auto reach = [](GIntBig count, GIntBig offset) {
    return count > 1 && offset > 0 ? static_cast<long double>(count - 1) * offset : 0.0L;
  };
  const long double end = static_cast<long double>(layout.nImageOffset) +
                          reach(dataset.GetRasterXSize(), layout.nPixelOffset) +
                          reach(dataset.GetRasterYSize(), layout.nLineOffset) +
                          reach(dataset.GetRasterCount(), layout.nBandOffset) +
                          GDALGetDataTypeSizeBytes(layout.eDataType);
  // EHdr leaves the name out: its pixels are in the file opened. Other drivers
  // that leave it out are not judged.
  const GDALDriver* driver = dataset.GetDriver();
  const bool ehdr = driver && std::string(driver->GetDescription()) == "EHdr";
  if (layout.osRawFilename.empty() && !ehdr) return {};
  const std::string file =
      layout.osRawFilename.empty() ? dataset.GetDescription() : layout.osRawFilename;
  VSIStatBufL stat{};
  if (VSIStatL(file.c_str(), &stat) != 0) return {};
  if (static_cast<long double>(stat.st_size) >= end) return {};
  char needed[32];
  std::snprintf(needed, sizeof needed, "%.0Lf", end);
  return Format(Tr("holds %1 bytes, but its header describes %2 bytes of pixels; the file was "
                   "cut short: copy it again"),
                std::to_string(stat.st_size), needed);
}

ThreadConfig::ThreadConfig(const char* key, const char* value) : key_(key) {
  const char* before = CPLGetThreadLocalConfigOption(key, nullptr);
  if (before) before_ = before;
  CPLSetThreadLocalConfigOption(key, value);
}

ThreadConfig::~ThreadConfig() {
  CPLSetThreadLocalConfigOption(key_, before_ ? before_->c_str() : nullptr);
}

GdalCacheCap::GdalCacheCap(std::size_t bytes) : before_(GDALGetCacheMax64()) {
  GDALSetCacheMax64(static_cast<GIntBig>(bytes));
}

GdalCacheCap::~GdalCacheCap() { GDALSetCacheMax64(before_); }
