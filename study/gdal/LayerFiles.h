#pragma once

// The files a study's layers name, checked before GDAL opens them. GDAL opens a
// FIFO and waits for a writer for ever, and reads a layer's sidecar files (its
// .aux.xml, .ovr, .msk, a shapefile's .dbf) without asking; so a path on disk must
// be a regular file the user may read, and so must every file beside it that GDAL
// may read with it. A GDAL virtual path is taken through an archive (/vsizip/,
// /vsitar/, /vsigzip/), whose file on disk is checked the same way, or through the
// network (/vsicurl/ and the cloud stores) only while GDAL's network is allowed
// (GdalNetworkAllowed).
// Anything else is refused. Errors are TavErrors naming the file and the reason.

#include <string>

class GDALDataset;

#include "FileNames.h"

// Checks the file at `path` (a layer's path, resolved against the study) as above.
void CheckLayerFile(const std::string& path);

// Checks the files a VRT reads its pixels from as CheckLayerFile checks a layer,
// and the VRTs among them in turn, before a pixel is read: a source on the network
// while the network is off, or a FIFO, is refused naming the VRT.
void CheckVrtSources(GDALDataset& dataset, const std::string& file);
