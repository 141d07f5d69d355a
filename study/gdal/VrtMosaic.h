#pragma once

// Reading mosaics of tiles (a VRT over one file per tile, as national data sets are
// distributed and as gdalbuildvrt makes them) at the cost of their tiles alone.

#include <gdal_priv.h>

#include <cstdint>

// gdalbuildvrt writes each tile that has a no-data value as a ComplexSource whose
// only work is to leave the tile's no-data pixels out, and GDAL then passes every
// pixel through a float and a comparison. Where no two tiles overlap, each tile is
// read whole at its own size and type, and its no-data value is the mosaic's, leaving
// a pixel out and copying it give the same value: the mosaic read with plain sources
// (GDAL copies the tiles' pixels) has the same pixels. Its blocks are the tiles'
// blocks, so that strips of whole blocks decode each tile's block once.
// Returns that dataset, or none where `dataset` is no such mosaic.
GDALDatasetUniquePtr PlainMosaicOf(GDALDataset& dataset);

// Whether GDAL knows that no source, tile or block of `band` lies in the area (a
// mosaic's window where it has no tile, a sparse GeoTIFF's unwritten blocks): such an
// area reads as the band's no-data value. False where GDAL cannot tell.
bool AreaHoldsNoTile(GDALRasterBand& band, int column, int row, int columns, int rows);

// Whether a read of an area where a band has no tile gives its no-data value exactly,
// so that the area holds no data: the band has a no-data value its type holds.
bool EmptyAreaReadsAsNoData(GDALRasterBand& band);
