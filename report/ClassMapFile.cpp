/*
 * Opens a one-band byte raster through GDAL, checks that it carries TAV metadata and a colour
 * table, and records its size, metadata, classes, geotransform and CRS in facts_ before any pixel
 * is read. The classes are colour-table entries 1 to 255 that IsClassValue accepts, each named
 * from the file's category names or by FallbackClassName. Scan then reads the band from top to
 * bottom in strips of whole block rows. It counts every row into an area tally and copies the rows
 * under the picture rows' centres into the picture. Dataset keeps GDAL's types out of the header,
 * and the band pointer it holds belongs to the dataset beside it.
 */
#include "ClassMapFile.h"

#include <cpl_conv.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "GdalSupport.h"
#include "Messages.h"
#include "StudyEngine.h"

namespace {

// A strip of the map holds about this many bytes; whole rows of the file's blocks.
constexpr std::size_t kStripBytes = std::size_t{32} << 20;
// Scan refuses a picture side above this, so the picture never takes more than 20000 × 20000
// bytes.
constexpr std::int32_t kLargestPicture = 20000;

// Every refusal of the file comes through here, so each message names the file and says how to
// write a class map; being noreturn, it can end a check with no return after it.
[[noreturn]] void NotAClassMap(const std::string& path, const std::string& why) {
  throw TavError(Format(Tr("\"%1\" is not a class map written by TAV (%2); write one with "
                           "tav-batch STUDY.toml --out MAP.tif"),
                        path, why),
                 path);
}

// The name of a class where the file keeps no category names (a GeoTIFF copied
// without its .aux.xml): the built-in models' names, or those of TAV_MODEL_CLASSES
// ("1 Muito Fraca [1, 1.5) #267300; …"), or "Classe N".
std::string FallbackClassName(const MapMetadata& metadata, std::uint8_t value) {
  // A built-in model counts only when ModelFromName accepts the TAV_MODEL value; then its class
  // list names the value if it holds it.
  const auto model = metadata.find("TAV_MODEL");
  if (model != metadata.end() && ModelFromName(model->second)) {
    for (const MapClass& c : FragilityMapClasses())
      if (c.value == value) return c.name;
  }
  // A TAV_MODEL_CLASSES text that does not parse gives an empty list, so the value falls through
  // to the numbered name instead of throwing.
  const auto classes = metadata.find("TAV_MODEL_CLASSES");
  if (classes != metadata.end()) {
    for (const OwnClassText& c :
         ParseOwnClasses(classes->second).value_or(std::vector<OwnClassText>{}))
      if (c.value == value) return c.name;
  }
  // For example, value 7 with neither source gives "Classe 7".
  return "Classe " + std::to_string(value);
}

// Whether a value of the colour table is a class. A GeoTIFF's colour map has an
// entry for every byte and no alpha, so the classes are those the category names
// name; where the file keeps none, those the metadata lists (TAV_MODEL_CLASSES,
// or the five of a built-in model); else every entry with a colour.
bool IsClassValue(const MapMetadata& metadata, bool fileHasNames, bool named,
                  const GDALColorEntry& entry, int value) {
  // Once the file has any category names, they alone decide: a coloured entry with no name is not
  // a class.
  if (fileHasNames) return named;
  const auto model = metadata.find("TAV_MODEL");
  // Value 0 never reaches here, because the constructor's loop starts at 1.
  if (model != metadata.end() && ModelFromName(model->second)) return value <= kClassCount;
  const auto classes = metadata.find("TAV_MODEL_CLASSES");
  if (classes != metadata.end()) {
    if (const auto own = ParseOwnClasses(classes->second))
      return std::any_of(own->begin(), own->end(),
                         [&](const OwnClassText& c) { return c.value == value; });
  }
  // With no other source, an entry needs a non-zero alpha and must not be pure black: (0, 0, 0,
  // 255) is refused and (38, 115, 0, 255) is accepted.
  return entry.c4 != 0 && (entry.c1 != 0 || entry.c2 != 0 || entry.c3 != 0);
}

// The pixels of each value in one row. Four tallies taken in turn let the
// processor count neighbouring pixels of one class without waiting on each other.
void CountRow(const std::uint8_t* row, std::size_t width, std::array<std::uint64_t, 256>& counts) {
  // The four tallies are zeroed on each call, and counts is overwritten rather than added to, so
  // after the call it holds this row alone.
  std::array<std::array<std::uint64_t, 256>, 4> part{};
  std::size_t x = 0;
  for (; x + 4 <= width; x += 4) {
    ++part[0][row[x]];
    ++part[1][row[x + 1]];
    ++part[2][row[x + 2]];
    ++part[3][row[x + 3]];
  }
  // The 0 to 3 pixels left over go to the first tally; with width 10, the loop takes x = 0 and 4,
  // and this line takes 8 and 9.
  for (; x < width; ++x) ++part[0][row[x]];
  for (std::size_t v = 0; v < counts.size(); ++v)
    counts[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
}

}  // namespace

// Holds the open dataset and its first band; band points into dataset and is valid only while
// dataset is.
struct ClassMapFile::Dataset {
  GDALDatasetUniquePtr dataset;
  GDALRasterBand* band = nullptr;
};

// The stat comes before GDAL so that a missing or unreadable path is reported with its errno
// reason, which GDAL's message would not carry.
ClassMapFile::ClassMapFile(const std::string& path) : dataset_(std::make_unique<Dataset>()) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    throw TavError(TrCannotOpenMessage(path, errno), path, TrSystemReason(errno));
  RegisterGdalDrivers();
  QuietGdal quiet;
  facts_.path = path;
  dataset_->dataset.reset(
      GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR));
  if (!dataset_->dataset) {
    const std::string reason = GdalReason(Tr("GDAL cannot read it as a raster"));
    throw TavError(Format(Tr("Cannot open the class map \"%1\". %2"), path, reason), path, reason);
  }
  GDALDataset& dataset = *dataset_->dataset;
  // Because || short-circuits, GetRasterBand(1) is called only once the count is known to be 1.
  if (dataset.GetRasterCount() != 1 || dataset.GetRasterBand(1)->GetRasterDataType() != GDT_Byte)
    NotAClassMap(path, Tr("it is not one band of bytes"));
  dataset_->band = dataset.GetRasterBand(1);
  facts_.width = dataset.GetRasterXSize();
  facts_.height = dataset.GetRasterYSize();

  // GDAL's default metadata domain is a list of "KEY=VALUE" strings; an item without '=' is
  // skipped, and a repeated key keeps the last value.
  for (char** item = dataset.GetMetadata(); item && *item; ++item) {
    const char* equals = std::strchr(*item, '=');
    if (equals)
      facts_.metadata[std::string(*item, static_cast<std::size_t>(equals - *item))] = equals + 1;
  }
  if (!facts_.metadata.count("TAV_MODEL")) NotAClassMap(path, Tr("its metadata has no TAV_MODEL"));

  const GDALColorTable* table = dataset_->band->GetColorTable();
  if (table == nullptr) NotAClassMap(path, Tr("it has no colour table"));
  char** names = dataset_->band->GetCategoryNames();
  const int nameCount = CSLCount(names);
  // The cap keeps every value within a byte, so the uint8_t cast below cannot wrap.
  const int entries = std::min(table->GetColorEntryCount(), 256);
  // Value 0 is never a class, and it keeps the white of "no data" on the sheet.
  for (int value = 1; value < entries; ++value) {
    const GDALColorEntry* entry = table->GetColorEntry(value);
    // A value is named only when the name list reaches it and its name is not empty.
    const bool named = value < nameCount && names[value][0] != '\0';
    if (entry == nullptr || !IsClassValue(facts_.metadata, nameCount > 0, named, *entry, value))
      continue;
    MapClass c;
    c.value = static_cast<std::uint8_t>(value);
    c.name = named ? std::string(names[value]) : FallbackClassName(facts_.metadata, c.value);
    // GDAL keeps colour components as shorts, so they are clamped before being narrowed to a byte.
    c.red = static_cast<std::uint8_t>(std::clamp<int>(entry->c1, 0, 255));
    c.green = static_cast<std::uint8_t>(std::clamp<int>(entry->c2, 0, 255));
    c.blue = static_cast<std::uint8_t>(std::clamp<int>(entry->c3, 0, 255));
    facts_.classes.push_back(std::move(c));
  }
  if (facts_.classes.empty()) NotAClassMap(path, Tr("its colour table gives no class a colour"));

  std::array<double, 6> gt{};
  // A file without a geotransform leaves geoTransform empty, which later makes the sheet draw
  // without coordinates.
  if (dataset.GetGeoTransform(gt.data()) == CE_None) facts_.geoTransform = gt;
  if (const OGRSpatialReference* srs = dataset.GetSpatialRef()) {
    char* wkt = nullptr;
    const char* const options[] = {"FORMAT=WKT2_2018", nullptr};
    // exportToWkt allocates the text with CPL's allocator, so it is copied into crsWkt first and
    // then released with CPLFree.
    if (srs->exportToWkt(&wkt, options) == OGRERR_NONE && wkt) facts_.crsWkt = wkt;
    CPLFree(wkt);
  }
}

ClassMapFile::~ClassMapFile() = default;

ClassMapScan ClassMapFile::Scan(std::int32_t pictureWidth, std::int32_t pictureHeight,
                                const MapSheetProgressFn& progress) const {
  const std::string& path = facts_.path;
  if (pictureWidth < 1 || pictureHeight < 1 || pictureWidth > kLargestPicture ||
      pictureHeight > kLargestPicture)
    throw TavError(Format(Tr("The picture of the map \"%1\" would be %2 x %3 pixels"), path,
                          std::to_string(pictureWidth), std::to_string(pictureHeight)),
                   path);
  std::optional<CellArea> area;
  try {
    // CellArea is built once per scan; its error is thrown again with the file's path in front.
    area.emplace(facts_.geoTransform, facts_.crsWkt);
  } catch (const TavError& error) {
    throw TavError(path + ": " + error.what(), path);
  }

  const auto width = static_cast<std::size_t>(facts_.width);
  const std::int32_t height = facts_.height;
  int blockWidth = 0, blockHeight = 0;
  dataset_->band->GetBlockSize(&blockWidth, &blockHeight);
  blockHeight = std::max(blockHeight, 1);
  // A strip has about kStripBytes / width rows, clamped to between 1 and the map's height; for
  // example, a width of 40000 gives 838 rows.
  std::int32_t stripRows = static_cast<std::int32_t>(std::clamp<std::size_t>(
      kStripBytes / std::max<std::size_t>(width, 1), 1, static_cast<std::size_t>(height)));
  // The strip is trimmed to whole block rows, so no block is decoded for two strips; 838 rows with
  // 256-row blocks become 768. A strip shorter than one block is kept as it is.
  if (stripRows >= blockHeight) stripRows -= stripRows % blockHeight;

  ClassMapScan scan;
  scan.pictureWidth = pictureWidth;
  scan.pictureHeight = pictureHeight;
  scan.picture.resize(static_cast<std::size_t>(pictureWidth) *
                      static_cast<std::size_t>(pictureHeight));
  // The map column under the centre of each picture column.
  std::vector<std::size_t> columnOf(static_cast<std::size_t>(pictureWidth));
  for (std::size_t i = 0; i < columnOf.size(); ++i)
    columnOf[i] = (2 * i + 1) * width / (2 * static_cast<std::size_t>(pictureWidth));
  auto rowOf = [&](std::int64_t j) {
    // Increases with j, so picture rows are met in order as map rows pass. When the picture is
    // taller than the map, several picture rows can share one map row: with height 100 and 300
    // picture rows, rows 0, 1 and 2 all take map row 0.
    return (2 * j + 1) * height / (2 * static_cast<std::int64_t>(pictureHeight));
  };

  AreaTally tally = MakeAreaTally(255);
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(stripRows) * width);
  std::array<std::uint64_t, 256> counts{};
  std::int64_t nextPictureRow = 0;
  // The map's blocks are decoded on every core.
  ThreadConfig threads("GDAL_NUM_THREADS", "ALL_CPUS");
  QuietGdal quiet;
  for (std::int32_t first = 0; first < height; first += stripRows) {
    const std::int32_t rows = std::min(stripRows, height - first);
    // Reads the full width of `rows` rows into strip, packed with no padding between rows.
    if (dataset_->band->RasterIO(GF_Read, 0, first, facts_.width, rows, strip.data(), facts_.width,
                                 rows, GDT_Byte, 0, 0, nullptr) != CE_None) {
      const std::string reason = GdalReason();
      throw TavError(std::string(kStreamReadError) + " (" + reason + ")", path, reason);
    }
    // Every block of the strip has been read once and is not needed again.
    dataset_->band->FlushCache(false);
    for (std::int32_t r = 0; r < rows; ++r) {
      const std::uint8_t* row = strip.data() + static_cast<std::size_t>(r) * width;
      CountRow(row, width, counts);
      // The absolute row index, first + r, is passed with the row's counts, so the tally knows
      // which row of the grid they belong to.
      tally.AddRow(*area, first + r, counts.data());
      // A loop rather than an if, so that every picture row centred on this map row is filled
      // before the next map row.
      for (; nextPictureRow < pictureHeight && rowOf(nextPictureRow) == first + r;
           ++nextPictureRow) {
        std::uint8_t* out = scan.picture.data() + static_cast<std::size_t>(nextPictureRow) *
                                                      static_cast<std::size_t>(pictureWidth);
        for (std::size_t i = 0; i < columnOf.size(); ++i) out[i] = row[columnOf[i]];
      }
    }
    // Progress is reported once per strip; a false answer stops the scan with MapSheetCancelled,
    // and the partial scan is discarded.
    if (progress && !progress(first + rows, height)) throw MapSheetCancelled();
  }
  // Hectares are shown only when CellArea could give the cells an area; otherwise the table counts
  // pixels.
  scan.withHectares = area->Known();
  scan.areas = MakeAreaTable(tally, facts_.classes, scan.withHectares);
  return scan;
}
