#pragma once

// GDAL's set-up for the study engine, in one place: its drivers, its error
// handler, its block cache and thread settings, and the WKT every grid carries.

#include <cpl_error.h>
#include <gdal.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Messages.h"

class GDALDataset;
class OGRSpatialReference;

// Keeps GDAL's messages off stderr while the object lives: the caller turns
// GDAL's failures into TavErrors that name the file.
class QuietGdal {
 public:
  QuietGdal() {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
  }
  ~QuietGdal() { CPLPopErrorHandler(); }
  QuietGdal(const QuietGdal&) = delete;
  QuietGdal& operator=(const QuietGdal&) = delete;
};

// GDAL's last message on this thread, or `fallback` when it gave none.
inline std::string GdalReason(const char* fallback = TrLater("GDAL gave no reason")) {
  const char* message = CPLGetLastErrorMsg();
  return message && *message ? message : Tr(fallback);
}

// GDAL's drivers, registered once per process.
void RegisterGdalDrivers();

// Whether GDAL may reach the network: no, unless a study says network = true.
// While it may not, GDAL's network file systems (/vsicurl/, /vsis3/, ... as
// GdalNetworkPrefixes lists them) refuse every file, its HTTP requests fail, and
// PROJ downloads no grid; each says that the study does not allow the network.
// Call from the thread that plans or runs a study, before any other thread uses GDAL.
void AllowGdalNetwork(bool allowed);
bool GdalNetworkAllowed();
const std::vector<std::string>& GdalNetworkPrefixes();
// Puts the setting in force; RegisterGdalDrivers calls it once GDAL is set up.
void ApplyGdalNetworkSetting();

// A CRS as grids, maps and messages carry it: WKT2 (2019); empty without a CRS.
std::string WktOf(const OGRSpatialReference* srs);
// Whether a CRS's WKT counts in degrees (a geographic CRS).
bool GeographicCrs(const std::string& crsWkt);
// The WKT of a CRS as a user names it ("EPSG:31983", a PROJ string, WKT); none
// when GDAL knows no such CRS.
std::optional<std::string> CrsWktOf(const std::string& userInput);

// Where a raw raster (ENVI, EHdr, an uncompressed GeoTIFF...) is stored in a file
// shorter than its header says, so that its missing pixels would read as zeros:
// "holds 300 bytes, but its header describes 600 bytes of pixels ..."; empty otherwise.
std::string RawFileShortfall(GDALDataset& dataset);

// A GDAL setting made for this thread only, and taken back.
class ThreadConfig {
 public:
  ThreadConfig(const char* key, const char* value);
  ~ThreadConfig();
  ThreadConfig(const ThreadConfig&) = delete;
  ThreadConfig& operator=(const ThreadConfig&) = delete;

 private:
  const char* key_;
  std::optional<std::string> before_;
};

// GDAL's block cache capped for one run, and the cap before it restored after.
class GdalCacheCap {
 public:
  explicit GdalCacheCap(std::size_t bytes);
  ~GdalCacheCap();
  GdalCacheCap(const GdalCacheCap&) = delete;
  GdalCacheCap& operator=(const GdalCacheCap&) = delete;

 private:
  GIntBig before_;
};
