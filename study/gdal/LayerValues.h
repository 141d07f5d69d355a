#pragma once

// What a layer's file holds, for the study editor: the values of a raster band or
// of a polygon theme's field with how often each occurs ("Ler valores"), and the
// bands, layers and fields a file offers. Opened read-only; errors are TavErrors
// naming the file.
//
// The batch tool's listing of a layer's values will take this place once it is
// in; until then this small reader gives the editor the same facts.

#include <cstdint>
#include <string>
#include <vector>

#include "StudyEditModel.h"
#include "StudyFile.h"

struct LayerValues {
  std::vector<FoundValue> values;  // ascending: numbers by value, texts by text
  bool complete = true;            // false: more distinct values than the cap; none listed
  std::uint64_t noData = 0;        // pixels of the band's no-data or mask, features without a value
};

// The distinct values of the layer's band (a raster) or attribute (a polygon
// theme), each with its count of pixels or features, up to `cap` distinct values.
// A DEM's heights are not listed: its slope takes ranges.
LayerValues ListLayerValues(const StudyLayer& layer, std::size_t cap = 512);

// The bands of a raster file; 0 where GDAL cannot read it as a raster.
int RasterBandCount(const std::string& path);

struct VectorLayerFields {
  std::string name;
  std::vector<std::string> fields;
};
// The layers of a vector file and the fields of each; empty where GDAL cannot read it.
std::vector<VectorLayerFields> VectorFileLayers(const std::string& path);
