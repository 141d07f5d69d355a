#include "ModelRun.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <locale>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "BandSchedule.h"
#include "BasinCatalog.h"
#include "BmpCodec.h"
#include "FileLayer.h"
#include "Messages.h"
#include "ModelCatalog.h"

void ProgressReporter::ResetProgress() {
  outlet_.SetPosition(0);
  outlet_.SetMaximum(outlet_.BarWidth());
}

void ProgressReporter::ShowRows(std::int32_t rowsDone, std::int32_t totalRows) {
  if (totalRows <= 0) return;
  // Formed in 64 bits: the 32-bit product would wrap for a map of millions of rows.
  const std::int64_t product = std::int64_t{outlet_.BarWidth()} * rowsDone;
  // nearbyint rounds to nearest with halves to even in the default rounding mode.
  const double position = std::nearbyint(static_cast<double>(product) / totalRows);
  outlet_.SetPosition(static_cast<std::int32_t>(position));
}

std::string FormatRunMaximum(double value, char decimalSeparator) {
  if (value == 0) value = 0;  // no "-0"
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  std::string result = text;
  for (char& c : result) {
    if (c == '.') c = decimalSeparator;
  }
  return result;
}

char UserDecimalSeparator() {
  try {
    return std::use_facet<std::numpunct<char>>(std::locale("")).decimal_point();
  } catch (const std::exception&) {
    return '.';  // the environment names a locale this system does not have
  }
}

ModelRun::ModelRun(FragilityModel model, LayerSet& layers, const RunOutlets& outlets)
    : model_(model),
      layers_(layers),
      resultMap_(layers.ResultMap()),
      outlets_(outlets),
      progress_(outlets.progress) {}

ModelRun::~ModelRun() = default;

LayerKind ModelRun::SizingLayer() const { return FactsOf(model_).sizingLayer; }

// The passes read 3 bytes per pixel across the sizing layer's width from every
// layer they read; a narrower or differently packed layer would be read past its
// rows, so such a run is refused before anything changes.
void ModelRun::CheckLayers() const {
  const RasterImage& sizing = layers_.Layer(SizingLayer());
  if (sizing.Width() == 0 || sizing.Height() == 0) return;
  for (LayerKind kind : FactsOf(model_).layersRead) {
    const RasterImage& layer = layers_.Layer(kind);
    const std::string name = layer.SourcePath().empty() ? LayerFileName(kind) : layer.SourcePath();
    if (layer.BitsPerPixel() != 24) {
      throw TavError(Format(Tr("The layer \"%1\" is not a 24-bit picture"), name));
    }
    if (layer.Width() < sizing.Width()) {
      throw TavError(Format(Tr("The layer \"%1\" is %2 pixels wide, narrower than the map's %3"),
                            name, std::to_string(layer.Width()), std::to_string(sizing.Width())));
    }
  }
}

void ModelRun::BeginRun() {
  CheckLayers();
  const ModelFacts& facts = FactsOf(model_);
  runMaximum_ = kRunMaximumStart;
  rowsDone_ = 0;
  pick_ = ppNone;
  paintCounts_ = {};
  const RasterImage& sizing = layers_.Layer(SizingLayer());
  resultMap_.SetSize(sizing.Width(), sizing.Height());
  if (facts.planeSizing == psAtSetUp) {
    outlets_.view.SetPlaneSize(static_cast<float>(resultMap_.Width()),
                               static_cast<float>(resultMap_.Height()));
  }
  progress_.ResetProgress();
  if (facts.textureOffAtSetUp) outlets_.view.SetTextureEnabled(false);
}

std::int32_t ModelRun::ReadableRows() const {
  std::int32_t rows = resultMap_.Height();
  for (LayerKind kind : FactsOf(model_).layersRead)
    rows = std::min(rows, layers_.Layer(kind).Height());
  return rows;
}

std::int32_t ModelRun::IndexPassBands() const {
  const std::int32_t rows = ReadableRows();
  if (rows <= 0) return 0;
  std::int32_t bands = split_.bands;
  if (bands <= 0) {
    // Below about a quarter of a million pixels a thread costs more than it saves.
    // Above, a band's rows stay in the core's own cache from painting to writing.
    const std::int64_t pixels = std::int64_t{resultMap_.Width()} * rows;
    const auto cores = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    constexpr std::int64_t kBandBytes = std::int64_t{1} << 18;
    const std::int64_t bytes = static_cast<std::int64_t>(resultMap_.Stride()) * rows;
    bands = pixels < (std::int64_t{1} << 18)
                ? 1
                : static_cast<std::int32_t>(std::max<std::int64_t>(4 * cores, bytes / kBandBytes));
  }
  return std::min(bands, rows);
}

const RasterImage* ModelRun::PrepareMapForPass(std::int32_t readable, bool shortLayer,
                                               RasterImage& borrowed) {
  // Where the map is kept, every row of it is written whole by the pass, so a
  // map that borrows its pixels takes storage of its own without copying them;
  // `before` reads them for the pixels the pass leaves as they were. Where it
  // is not, the bands paint into buffers and the map itself is only read.
  paintingBands_ = keeping_ == MapKeeping::FileOnly && !shortLayer && StartMapFile(true);
  const RasterImage* before = nullptr;
  if (paintingBands_) {
    if (!resultMap_.Empty()) before = &resultMap_;
  } else {
    borrowed = resultMap_.OwnWithoutCopying();
    if (!borrowed.Empty()) before = &borrowed;
    // The rows no band reaches keep what the map held.
    RestoreRows(before, readable, resultMap_.Height());
    if (!shortLayer) StartMapFile(false);
  }
  return before;
}

std::vector<PassBand> ModelRun::MakeBands(std::int32_t readable, const RasterImage* before) {
  const std::int32_t bandCount = IndexPassBands();
  std::vector<PassBand> bands;
  bands.reserve(static_cast<std::size_t>(bandCount));
  std::int32_t previousFirst = 0;
  std::int32_t tallest = 0;
  for (std::int32_t b = 0; b < bandCount; ++b) {
    const auto first = static_cast<std::int32_t>(std::int64_t{readable} * b / bandCount);
    const auto end = static_cast<std::int32_t>(std::int64_t{readable} * (b + 1) / bandCount);
    bands.emplace_back(resultMap_, before, b, first, end, previousFirst);
    previousFirst = first;
    tallest = std::max(tallest, end - first);
  }
  bandBytes_ = resultMap_.Stride() * static_cast<std::size_t>(tallest);
  return bands;
}

std::int32_t ModelRun::PassThreads(std::int32_t bandCount) const {
  const std::int32_t cores =
      split_.threads > 0
          ? split_.threads
          : static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  return std::max(1, std::min(cores, bandCount));
}

void ModelRun::RunIndexPass(const std::function<void(PassBand&)>& rows) {
  const std::int32_t readable = ReadableRows();
  const bool shortLayer = readable < resultMap_.Height();
  if (shortLayer && FactsOf(model_).paintsAfterIndexPass) {
    // Nothing of the index pass would survive the error: only the rows before it show.
    while (rowsDone_ < readable) EndRow();
    throw TavError(kScanLineOutOfRange);
  }
  RasterImage borrowed;
  const RasterImage* const before = PrepareMapForPass(readable, shortLayer, borrowed);
  std::vector<PassBand> bands = MakeBands(readable, before);
  std::vector<PixelBytes> bandRows(paintingBands_ ? bands.size() : 0);

  // A band's rows go to the map file as soon as they are final, while they are
  // still in the cache: when the band is done, unless pixels of it wait for the
  // colour of the rows above (painted at the join) or for the end of the pass
  // (ROSS's late cells, where the band paints into a buffer of its own).
  std::mutex writing;
  std::vector<char> written(bands.size(), 0);
  auto writeBand = [&](std::size_t i) {
    const std::lock_guard<std::mutex> lock(writing);
    const PassBand& band = bands[i];
    if (paintingBands_) {
      WriteRowsToMapFile(band.FirstRow(), band.RowsEnd(), band.PaintedRows());
      ReturnBandRows(std::move(bandRows[i]));
    } else {
      WriteRowsToMapFile(band.FirstRow(), band.RowsEnd());
    }
    written[i] = 1;
  };

  BandSchedule::Steps steps;
  steps.work = [&](std::size_t i) {
    try {
      if (paintingBands_) {
        bandRows[i] = TakeBandRows();
        bands[i].PaintInto(bandRows[i].data());
      }
      rows(bands[i]);
      if (bands[i].Leading().empty() && !(paintingBands_ && bands[i].LatePixels())) writeBand(i);
    } catch (...) {
      // The rows the band did not paint whole keep what the map held.
      try {
        if (!paintingBands_)
          RestoreRows(before, bands[i].FirstRow() + bands[i].RowsPainted(), bands[i].RowsEnd());
      } catch (...) {
      }
      throw;
    }
  };
  steps.join = [&](std::size_t i) {
    PassBand& band = bands[i];
    JoinBand(band);
    if (written[i] != 0) return;
    if (paintingBands_ && band.LatePixels())
      heldBands_.push_back({band.FirstRow(), band.RowsEnd(), std::move(bandRows[i])});
    else
      writeBand(i);
  };
  // The progress of the bands joined so far, from the calling thread only.
  steps.report = [&](std::size_t i) {
    while (rowsDone_ < bands[i].RowsEnd()) EndRow();
  };
  const auto bandCount = static_cast<std::int32_t>(bands.size());
  BandSchedule(bandCount, PassThreads(bandCount)).Run(steps);
  if (shortLayer) throw TavError(kScanLineOutOfRange);
}

// The band's leading pixels take the colour the rows before it ended with.
void ModelRun::JoinBand(PassBand& band) {
  if (band.Maximum() > runMaximum_) runMaximum_ = band.Maximum();
  for (const PassBand::Pixel& p : band.Leading()) band.PaintPixel(p.x, p.y, pick_);
  paintCounts_[pick_] += band.Leading().size();
  for (std::size_t i = 0; i < paintCounts_.size(); ++i) paintCounts_[i] += band.Counts()[i];
  if (band.LastPick() != kNoPickYet) pick_ = static_cast<PaintPick>(band.LastPick());
}

void ModelRun::RestoreRows(const RasterImage* before, std::int32_t first, std::int32_t end) {
  if (before == nullptr) return;
  const auto used = 3 * static_cast<std::size_t>(resultMap_.Width());
  for (std::int32_t y = first; y < end; ++y)
    std::memcpy(resultMap_.WritableRow(y), before->ScanRow(y), used);
}

void ModelRun::PaintPixelWith(std::int32_t x, std::int32_t y, PaintPick pick) {
  ++paintCounts_[pick];
  if (!paintingBands_) {
    resultMap_.SetPixel(x, y, kPickColours[pick]);
    if (mapFile_) {
      rowsToRewriteFirst_ = std::min(rowsToRewriteFirst_, y);
      rowsToRewriteEnd_ = std::max(rowsToRewriteEnd_, y + 1);
    }
    return;
  }
  // The band that holds row y, among those kept for late pixels.
  const auto band =
      std::upper_bound(heldBands_.begin(), heldBands_.end(), y,
                       [](std::int32_t row, const HeldBand& held) { return row < held.first; });
  if (band == heldBands_.begin() || y >= std::prev(band)->end || x < 0 || x >= resultMap_.Width())
    throw std::logic_error("a pixel painted late in a band that did not expect it");
  HeldBand& held = *std::prev(band);
  std::uint8_t* const p = held.rows.data() +
                          static_cast<std::size_t>(held.end - 1 - y) * resultMap_.Stride() +
                          3 * static_cast<std::size_t>(x);
  p[0] = BlueOf(kPickColours[pick]);
  p[1] = GreenOf(kPickColours[pick]);
  p[2] = RedOf(kPickColours[pick]);
}

PixelBytes ModelRun::TakeBandRows() {
  {
    const std::lock_guard<std::mutex> lock(spareRowsMutex_);
    if (!spareRows_.empty()) {
      PixelBytes rows = std::move(spareRows_.back());
      spareRows_.pop_back();
      return rows;
    }
  }
  PixelBytes rows;
  rows.assign(bandBytes_, 0);  // the padding stays zero for good
  return rows;
}

void ModelRun::ReturnBandRows(PixelBytes rows) {
  const std::lock_guard<std::mutex> lock(spareRowsMutex_);
  spareRows_.push_back(std::move(rows));
}

bool ModelRun::StartMapFile(bool fromBands) {
  if (!outputPath_ || resultMap_.Empty() || EncodedBmpSize(resultMap_) > kLargestBmpFile)
    return false;
  // The map's own rows go to the file as stored: bottom-up with zero padding.
  if (!fromBands && (resultMap_.Borrowed() || resultMap_.Order() != RowOrder::BottomUp))
    return false;
  try {
    if (givenMapFile_) {
      givenMapFile_->Restart();
      givenMapFile_->Write(EncodeBmpHeaders(resultMap_));
      mapFile_ = givenMapFile_;
    } else {
      auto file = std::make_unique<ReplacementFile>(*outputPath_);
      file->Write(EncodeBmpHeaders(resultMap_));
      ownMapFile_ = std::move(file);
      mapFile_ = ownMapFile_.get();
    }
    return true;
  } catch (const std::exception&) {
    return false;  // left to PublishRun
  }
}

void ModelRun::WriteRowsToMapFile(std::int32_t first, std::int32_t end,
                                  const std::uint8_t* stored) {
  if (!mapFile_ || first >= end) return;
  // Rows [first, end) are one block of the file, the bottom one first.
  const std::size_t stride = resultMap_.Stride();
  const auto below = static_cast<std::size_t>(resultMap_.Height() - end);
  const std::uint64_t headers =
      EncodedBmpSize(resultMap_) - stride * static_cast<std::size_t>(resultMap_.Height());
  if (stored == nullptr) stored = resultMap_.StoredRows().data() + below * stride;
  try {
    mapFile_->WriteAt(headers + below * stride,
                      {stored, static_cast<std::size_t>(end - first) * stride});
  } catch (const std::exception&) {
    // Where the map is kept PublishRun writes it whole; where not, the error is
    // raised when the map would have been written.
    if (paintingBands_) mapFileError_ = std::current_exception();
    mapFile_ = nullptr;
    ownMapFile_.reset();
  }
}

void ModelRun::EndRow() {
  ++rowsDone_;
  progress_.ShowRows(rowsDone_, resultMap_.Height());
}

std::string ModelRun::RunMaximumText() const {
  return FormatRunMaximum(runMaximum_, UserDecimalSeparator());
}

void ModelRun::PublishRun() {
  const ModelFacts& facts = FactsOf(model_);
  if (facts.planeSizing == psAtPublication) {
    outlets_.view.SetPlaneSize(static_cast<float>(resultMap_.Width()),
                               static_cast<float>(resultMap_.Height()));
  }
  outlets_.picture.SetPicture(resultMap_);
  // Layers read from mapped files must have stayed whole for the map to be right.
  CheckMappedFilesIntact();
  // Formed when the map is written: the current directory may have changed since the start.
  std::optional<std::string> path = outputPath_;
  if (!path && facts.automaticFileName)
    path = CurrentDirectory() + HostPath(facts.automaticFileName);
  if (path) {
    // The map never replaces a file of the basin it was made from.
    RefuseOutputThatIsAnInput(*path, LoadedFiles(layers_));
    if (paintingBands_) {
      for (const HeldBand& held : heldBands_)
        WriteRowsToMapFile(held.first, held.end, held.rows.data());
      if (mapFileError_) std::rethrow_exception(mapFileError_);
    } else if (mapFile_) {
      WriteRowsToMapFile(rowsToRewriteFirst_, rowsToRewriteEnd_);
    }
    if (mapFile_) {
      mapFile_ = nullptr;
      if (const std::unique_ptr<ReplacementFile> file = std::move(ownMapFile_)) file->Commit();
    } else if (givenMapFile_) {
      givenMapFile_->Restart();
      resultMap_.WriteBmp(*givenMapFile_);
    } else {
      resultMap_.SaveBmp(*path);
    }
  }
  outlets_.view.SetTextureImage(resultMap_);
  outlets_.label.SetLabelText(RunMaximumText());
  outlets_.view.SetTextureEnabled(true);
  outlets_.view.RefreshView();
}
