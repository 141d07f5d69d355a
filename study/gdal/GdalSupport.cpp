#include "GdalSupport.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <mutex>

void RegisterGdalDrivers() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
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
  if (srs.SetFromUserInput(userInput.c_str()) != OGRERR_NONE) return std::nullopt;
  return WktOf(&srs);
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
