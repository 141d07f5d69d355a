#pragma once

// The files a study reads, so that no file a run writes replaces one of them: the
// study file, and for every layer it names (those its model reads and the others)
// the files GDAL reads for it (a shapefile's .shp, .shx, .dbf, .prj and .cpg, a
// VRT's sources, a raster's overviews; the archive of a /vsizip/ path), each with
// what goes beside it: GDAL's "<file>.aux.xml" and a QGIS style "<stem>.qml"
// (not beside the study file, where they are its default map's).
// Only files that exist are listed. Something that is not a regular file is
// listed but never opened (a FIFO would keep GDAL waiting).

#include <string>
#include <vector>

#include "FileLayer.h"
#include "StudyFile.h"

// `vectorFiles`: other files the run reads as GDAL vector files (its zones).
std::vector<InputFile> StudyInputFiles(const Study& study,
                                       const std::vector<std::string>& vectorFiles = {});
