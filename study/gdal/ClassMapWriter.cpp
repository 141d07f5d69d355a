#include "ClassMapWriter.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>

#include "FileLayer.h"
#include "FileNames.h"
#include "GdalSupport.h"
#include "MapSidecars.h"
#include "Messages.h"
#include "ModeOverviews.h"
#include "OutputSet.h"
#include "QgisStyle.h"
#include "TavError.h"
#include "TemporaryFiles.h"

namespace {

namespace fs = std::filesystem;

enum class MapFormat { mfGeoTiff, mfPng };

// Rows of the PNG's intermediate GeoTIFF per strip: PNG is encoded line by line,
// so a few full-width rows per block keep GDAL's cache small while it reads.
constexpr int kScratchRowsPerStrip = 16;

bool GdalFailed() {
  return CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

MapFormat FormatOf(const std::string& target) {
  const std::string ext = LowerExtension(target);
  if (ext == ".tif" || ext == ".tiff") return MapFormat::mfGeoTiff;
  if (ext == ".png") return MapFormat::mfPng;
  throw TavError(Format(Tr("The map \"%1\" must end in .tif, .tiff or .png"), target), target);
}

std::string WithExtension(const std::string& path, const char* extension) {
  return fs::path(path).replace_extension(extension).string();
}

void RemoveIfPresent(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

void CheckLayout(const std::string& target, const ClassMapLayout& layout) {
  if (layout.width <= 0 || layout.height <= 0)
    throw TavError(Format(Tr("The map \"%1\" would have no pixels"), target), target);
  if (layout.classes.empty())
    throw TavError(Format(Tr("The map \"%1\" has no classes"), target), target);
  std::set<int> seen;
  for (const MapClass& c : layout.classes) {
    if (c.value < 1 || c.value > 250 || !seen.insert(c.value).second)
      throw TavError(
          Format(Tr("The map \"%1\" has a class value that is out of 1 to 250 or repeated"),
                 target),
          target);
  }
}

struct GdalDatasetCloser {
  void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, GdalDatasetCloser>;

}  // namespace

struct ClassMapWriter::Impl {
  std::string target;
  MapFormat format;
  ClassMapLayout layout;

  // Every file that ends up beside the map is an output of the set, with the map last.
  std::unique_ptr<OutputSet> ownOutputs;  // when no set was given
  OutputSet& outputs;
  ReplacementFile* map = nullptr;
  ReplacementFile* aux = nullptr;    // GDAL's MAP.tif.aux.xml: category names and more
  ReplacementFile* style = nullptr;  // MAP.qml
  ReplacementFile* world = nullptr;  // MAP.pgw of a georeferenced PNG

  // GDAL writes files by name: the map's own format straight into the map's
  // temporary file. For a PNG, the rows first go to an intermediate GeoTIFF, a
  // temporary file of its own, encoded by Finish().
  std::unique_ptr<TemporaryFile> scratch;
  std::string outputPath;  // where GDAL writes the map's own format
  std::string gtiffPath;   // where GDAL writes the rows
  DatasetPtr dataset;
  GDALRasterBand* band = nullptr;

  // Rows are handed to GDAL a whole block row at a time, so every block is
  // compressed once and the block cache never holds more than one block row.
  std::int32_t blockRows = 0;
  std::vector<std::uint8_t> blockRow;  // rows [blockFirst, nextRow)
  std::int32_t blockFirst = 0;
  std::int32_t nextRow = 0;
  // The overviews, made from the rows as they come: each level's rows are handed
  // to GDAL a whole block row at a time, as the map's are.
  struct OverviewRows {
    GDALRasterBand* band = nullptr;
    std::int32_t width = 0, height = 0, blockRows = 0;
    std::int32_t first = 0, count = 0;  // rows [first, first + count) held
    std::vector<std::uint8_t> rows;
  };
  std::vector<OverviewRows> overviewRows;
  std::unique_ptr<ModeOverviews> overviews;
  bool finished = false;
  bool failed = false;

  Impl(OutputSet* given, const std::string& target_, const ClassMapLayout& layout_);
  ~Impl();
  void CreateGeoTiff();
  void Append(const std::uint8_t* rows, std::int32_t rowCount);
  void FlushBlockRow();
  void CreateOverviews();
  void TakeOverviewRow(std::size_t level, std::int32_t row, const std::uint8_t* values);
  [[noreturn]] void WriteFailed(const std::string& what = kStreamWriteError);
  void CloseDataset();
  void EncodePng();
  void Finish();
  void DropGdalSidecar() noexcept;
};

ClassMapWriter::Impl::Impl(OutputSet* given, const std::string& target_,
                           const ClassMapLayout& layout_)
    : target(target_),
      format(FormatOf(target_)),
      layout(layout_),
      ownOutputs(given ? nullptr : std::make_unique<OutputSet>()),
      outputs(given ? *given : *ownOutputs) {
  CheckLayout(target, layout);
  RegisterGdalDrivers();
  map = &outputs.Add(target, CommitOrder::Last);
  aux = &outputs.Add(target + ".aux.xml", CommitOrder::WithTheOthers, target);
  style = &outputs.Add(WithExtension(target, ".qml"), CommitOrder::WithTheOthers, target);
  if (format == MapFormat::mfPng && layout.geoTransform)
    world = &outputs.Add(WithExtension(target, ".pgw"), CommitOrder::WithTheOthers, target);
  outputPath = map->WritePath();
  if (format == MapFormat::mfPng) {
    // Beside the map, whose folder takes new files, else in the private folder.
    int error = 0;
    if (!map->WritesInPlace()) scratch = TemporaryFile::Beside(FolderOf(map->FinalPath()), error);
    if (!scratch) scratch = std::make_unique<TemporaryFile>("-strips.tif");
    gtiffPath = scratch->Path();
  } else {
    gtiffPath = outputPath;
  }
  CreateGeoTiff();
}

// A write of GDAL's that failed, as the user is told it: the map and the cause,
// never the names of the temporary files GDAL wrote, nor TIFF's words for a full disk.
void ClassMapWriter::Impl::WriteFailed(const std::string& what) {
  const int error = errno;
  failed = true;
  if (error == ENOSPC || error == EDQUOT || DeviceFull(FolderOf(outputPath)) ||
      DeviceFull(FolderOf(gtiffPath)))
    throw TavError(Format(Tr("%1: no space left on the device"), target), target);
  std::string reason = GdalReason();
  for (const std::string& name : {outputPath, gtiffPath}) {
    ReplaceAll(reason, name, target);
    ReplaceAll(reason, fs::path(name).filename().string(), fs::path(target).filename().string());
  }
  throw TavError(what, target, reason);
}

ClassMapWriter::Impl::~Impl() {
  // GDAL's files go with the temporary files they sit beside; its sidecar of the
  // finished map is ours to remove once the map has been renamed into place.
  QuietGdal quiet;
  dataset.reset();
  DropGdalSidecar();
}

void ClassMapWriter::Impl::DropGdalSidecar() noexcept {
  if (finished) RemoveIfPresent(outputPath + ".aux.xml");
}

void ClassMapWriter::Impl::CreateGeoTiff() {
  QuietGdal quiet;
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (driver == nullptr) throw TavError(Tr("GDAL has no GeoTIFF driver"), target);

  CPLStringList options;
  options.SetNameValue("COMPRESS", "DEFLATE");
  options.SetNameValue("BIGTIFF", "IF_SAFER");
  if (format == MapFormat::mfGeoTiff) {
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", std::to_string(kClassMapTileSize).c_str());
    options.SetNameValue("BLOCKYSIZE", std::to_string(kClassMapTileSize).c_str());
    // Said at once, so that the overviews, made before any pixel, share the colour table.
    options.SetNameValue("PHOTOMETRIC", "PALETTE");
  } else {
    options.SetNameValue("ZLEVEL", "1");
    options.SetNameValue("BLOCKYSIZE", std::to_string(kScratchRowsPerStrip).c_str());
  }
  dataset.reset(
      driver->Create(gtiffPath.c_str(), layout.width, layout.height, 1, GDT_Byte, options.List()));
  if (!dataset) WriteFailed(Format(Tr("Cannot create file \"%1\""), target));
  band = dataset->GetRasterBand(1);

  if (layout.geoTransform) {
    std::array<double, 6> gt = *layout.geoTransform;
    if (dataset->SetGeoTransform(gt.data()) != CE_None) WriteFailed();
  }

  // Colour 0 is no-data and transparent; so is every value without a class where
  // the format keeps alpha (PNG does; a TIFF colour map has none, and GDAL shows
  // the no-data entry transparent by itself).
  GDALColorTable table;
  const GDALColorEntry clear{0, 0, 0, 0};
  int top = 0;
  for (const MapClass& c : layout.classes) top = std::max(top, static_cast<int>(c.value));
  for (int i = 0; i <= top; ++i) table.SetColorEntry(i, &clear);
  std::vector<std::string> names(static_cast<std::size_t>(top) + 1);
  for (const MapClass& c : layout.classes) {
    const GDALColorEntry entry{c.red, c.green, c.blue, 255};
    table.SetColorEntry(c.value, &entry);
    names[c.value] = c.name;
  }
  CPLStringList categoryNames;
  for (const std::string& name : names) categoryNames.AddString(name.c_str());
  if (band->SetColorTable(&table) != CE_None || band->SetNoDataValue(0) != CE_None ||
      band->SetCategoryNames(categoryNames.List()) != CE_None)
    WriteFailed();
  for (const auto& [key, value] : layout.metadata)
    if (dataset->SetMetadataItem(key.c_str(), value.c_str()) != CE_None) WriteFailed();
  if (!layout.crsWkt.empty()) {
    OGRSpatialReference srs;
    if (srs.importFromWkt(layout.crsWkt.c_str()) != OGRERR_NONE)
      throw TavError(Format(Tr("The map's CRS cannot be read: %1"), layout.crsWkt.substr(0, 80)),
                     target);
    if (dataset->SetSpatialRef(&srs) != CE_None) WriteFailed();
  }

  int blockWidth = 0;
  int blockHeight = 0;
  band->GetBlockSize(&blockWidth, &blockHeight);
  blockRows = std::clamp(blockHeight, 1, layout.height);
  blockRow.resize(static_cast<std::size_t>(blockRows) * static_cast<std::size_t>(layout.width));
  if (format == MapFormat::mfGeoTiff && layout.overviews) CreateOverviews();
}

// The overview levels, created empty in the file before any row, in tiles as large as the map's.
void ClassMapWriter::Impl::CreateOverviews() {
  std::vector<int> factors = OverviewFactors(layout.width, layout.height, kClassMapTileSize);
  if (factors.empty()) return;
  {
    const ThreadConfig tiles("GDAL_TIFF_OVR_BLOCKSIZE", std::to_string(kClassMapTileSize).c_str());
    if (dataset->BuildOverviews("NONE", static_cast<int>(factors.size()), factors.data(), 0,
                                nullptr, nullptr, nullptr) != CE_None ||
        band->GetOverviewCount() != static_cast<int>(factors.size()))
      WriteFailed();
  }
  std::vector<OverviewSize> sizes;
  for (int i = 0; i < band->GetOverviewCount(); ++i) {
    OverviewRows level;
    level.band = band->GetOverview(i);
    if (level.band == nullptr) WriteFailed();
    level.width = level.band->GetXSize();
    level.height = level.band->GetYSize();
    int blockWidth = 0, blockHeight = 0;
    level.band->GetBlockSize(&blockWidth, &blockHeight);
    level.blockRows = std::clamp(blockHeight, 1, level.height);
    level.rows.resize(static_cast<std::size_t>(level.blockRows) *
                      static_cast<std::size_t>(level.width));
    sizes.push_back({level.width, level.height});
    overviewRows.push_back(std::move(level));
  }
  overviews = std::make_unique<ModeOverviews>(
      layout.width, layout.height, std::move(sizes),
      [this](std::size_t level, std::int32_t row, const std::uint8_t* values) {
        TakeOverviewRow(level, row, values);
      });
}

void ClassMapWriter::Impl::TakeOverviewRow(std::size_t index, std::int32_t row,
                                           const std::uint8_t* values) {
  OverviewRows& level = overviewRows[index];
  const auto width = static_cast<std::size_t>(level.width);
  std::memcpy(level.rows.data() + static_cast<std::size_t>(level.count) * width, values, width);
  ++level.count;
  if (level.count < level.blockRows && row + 1 < level.height) return;
  if (level.band->RasterIO(GF_Write, 0, level.first, level.width, level.count, level.rows.data(),
                           level.width, level.count, GDT_Byte, 0, 0, nullptr) != CE_None ||
      level.band->FlushCache(false) != CE_None) {
    WriteFailed();
  }
  level.first += level.count;
  level.count = 0;
}

void ClassMapWriter::Impl::Append(const std::uint8_t* rows, std::int32_t rowCount) {
  const auto width = static_cast<std::size_t>(layout.width);
  while (rowCount > 0) {
    const std::int32_t room = blockFirst + blockRows - nextRow;
    const std::int32_t take = std::min(room, rowCount);
    std::memcpy(blockRow.data() + static_cast<std::size_t>(nextRow - blockFirst) * width, rows,
                static_cast<std::size_t>(take) * width);
    rows += static_cast<std::size_t>(take) * width;
    rowCount -= take;
    nextRow += take;
    if (nextRow == blockFirst + blockRows || nextRow == layout.height) FlushBlockRow();
  }
}

void ClassMapWriter::Impl::FlushBlockRow() {
  QuietGdal quiet;
  const std::int32_t rows = nextRow - blockFirst;
  if (band->RasterIO(GF_Write, 0, blockFirst, layout.width, rows, blockRow.data(), layout.width,
                     rows, GDT_Byte, 0, 0, nullptr) != CE_None ||
      band->FlushCache(false) != CE_None) {
    WriteFailed();
  }
  if (overviews) {
    for (std::int32_t r = 0; r < rows; ++r)
      overviews->AddRow(blockRow.data() +
                        static_cast<std::size_t>(r) * static_cast<std::size_t>(layout.width));
  }
  blockFirst = nextRow;
}

void ClassMapWriter::Impl::CloseDataset() {
  QuietGdal quiet;
  dataset->FlushCache(false);
  const bool flushFailed = GdalFailed();
  dataset.reset();
  band = nullptr;
  if (flushFailed || GdalFailed()) WriteFailed();
}

// Copies the finished intermediate GeoTIFF, with its colour table, category names,
// no-data value, georeference and metadata, into the PNG file.
void ClassMapWriter::Impl::EncodePng() {
  QuietGdal quiet;
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("PNG");
  if (driver == nullptr) throw TavError(Tr("GDAL has no PNG driver"), target);
  DatasetPtr source(GDALDataset::Open(gtiffPath.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!source) WriteFailed();
  DatasetPtr png(
      driver->CreateCopy(outputPath.c_str(), source.get(), FALSE, nullptr, nullptr, nullptr));
  if (!png || GdalFailed()) WriteFailed();
  png->FlushCache(false);
  const bool flushFailed = GdalFailed();
  png.reset();
  if (flushFailed || GdalFailed()) WriteFailed();
}

void ClassMapWriter::Impl::Finish() {
  if (finished) throw TavError(Format(Tr("The map \"%1\" is already written"), target), target);
  if (failed) throw TavError(Format(Tr("The map \"%1\" could not be written"), target), target);
  if (nextRow != layout.height)
    throw TavError(
        Format(Tr("The map \"%1\" lacks rows from %2 on"), target, std::to_string(nextRow)),
        target);

  failed = true;  // until every file is whole
  CloseDataset();
  if (format == MapFormat::mfPng) EncodePng();

  // GDAL writes the sidecar beside the file it wrote; it joins the map under its own
  // name, and stays beside the finished map, for whatever reads it there, until
  // DropGdalSidecar().
  const std::string gdalSidecar = outputPath + ".aux.xml";
  if (fs::exists(gdalSidecar)) {
    const FileBytes bytes = ReadWholeFile(gdalSidecar);
    aux->Write(bytes.Bytes());
  } else {
    // An earlier map's sidecar must not describe this one.
    outputs.Retire(target + ".aux.xml", target);
    aux = nullptr;
  }
  WriteText(*style, QgisPalettedStyle(layout.classes));
  if (world) WriteText(*world, WorldFileText(*layout.geoTransform));
  if (format == MapFormat::mfPng && !world) outputs.Retire(WithExtension(target, ".pgw"), target);
  finished = true;
  failed = false;
}

ClassMapWriter::ClassMapWriter(OutputSet& outputs, const std::string& target,
                               const ClassMapLayout& layout)
    : impl_(std::make_unique<Impl>(&outputs, target, layout)) {}

ClassMapWriter::ClassMapWriter(const std::string& target, const ClassMapLayout& layout)
    : impl_(std::make_unique<Impl>(nullptr, target, layout)) {}

ClassMapWriter::~ClassMapWriter() = default;

void ClassMapWriter::WriteRows(std::int32_t firstRow, std::int32_t rowCount,
                               const std::uint8_t* rows) {
  Impl& w = *impl_;
  if (w.finished || w.failed)
    throw TavError(Format(Tr("The map \"%1\" takes no more rows"), w.target), w.target);
  if (rowCount <= 0 || firstRow < 0 || firstRow > w.layout.height - rowCount || rows == nullptr)
    throw TavError(Format(Tr("Rows %1 to %2 lie outside the map \"%3\""), std::to_string(firstRow),
                          std::to_string(firstRow + rowCount - 1), w.target),
                   w.target);
  if (firstRow < w.nextRow)
    throw TavError(Format(Tr("Rows from %1 of the map \"%2\" are written twice"),
                          std::to_string(firstRow), w.target),
                   w.target);
  if (firstRow > w.nextRow)
    throw TavError(Format(Tr("The map \"%1\" takes its rows in order; rows from %2 come next"),
                          w.target, std::to_string(w.nextRow)),
                   w.target);
  w.Append(rows, rowCount);
}

void ClassMapWriter::AddMetadata(const std::string& key, const std::string& value) {
  Impl& w = *impl_;
  if (!w.dataset)
    throw TavError(Format(Tr("The map \"%1\" is already closed"), w.target), w.target);
  QuietGdal quiet;
  if (w.dataset->SetMetadataItem(key.c_str(), value.c_str()) != CE_None) w.WriteFailed();
}

void ClassMapWriter::Finish() { impl_->Finish(); }

const std::string& ClassMapWriter::FinishedPath() const {
  if (!impl_->finished)
    throw TavError(Format(Tr("The map \"%1\" is not finished"), impl_->target), impl_->target);
  return impl_->outputPath;
}

void ClassMapWriter::Commit() {
  if (!impl_->finished) impl_->Finish();
  impl_->DropGdalSidecar();
  if (impl_->ownOutputs) impl_->ownOutputs->Commit();
}

std::vector<std::string> ClassMapSidecars(const std::string& target) {
  std::vector<std::string> files{target + ".aux.xml", WithExtension(target, ".qml")};
  if (FormatOf(target) == MapFormat::mfPng) files.push_back(WithExtension(target, ".pgw"));
  return files;
}
