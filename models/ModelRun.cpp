#include "ModelRun.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <locale>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "BasinCatalog.h"
#include "BmpCodec.h"
#include "FileLayer.h"
#include "ModelCatalog.h"

namespace {

// The pixels of each pick's colour, blue, green, red, sixteen in a row: rows
// are painted in stretches of one colour.
constexpr std::size_t kPatternPixels = 16;
constexpr auto kPickPatterns = [] {
  std::array<std::array<std::uint8_t, 3 * kPatternPixels>, kPickColours.size()> patterns{};
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    for (std::size_t p = 0; p < kPatternPixels; ++p) {
      patterns[i][3 * p] = BlueOf(kPickColours[i]);
      patterns[i][3 * p + 1] = GreenOf(kPickColours[i]);
      patterns[i][3 * p + 2] = RedOf(kPickColours[i]);
    }
  }
  return patterns;
}();

// One past the last of the codes equal to codes[x] that follow it, eight at a time.
std::int32_t StretchEnd(const std::uint8_t* codes, std::int32_t x, std::int32_t width) {
  const std::uint8_t code = codes[x];
  std::int32_t end = x + 1;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t same = std::uint64_t{code} * 0x0101010101010101u;
    for (; end + 8 <= width; end += 8) {
      std::uint64_t eight = 0;
      std::memcpy(&eight, codes + end, sizeof eight);
      if (const std::uint64_t differ = eight ^ same; differ != 0)
        return end + std::countr_zero(differ) / 8;
    }
  }
  while (end < width && codes[end] == code) ++end;
  return end;
}

// Paints `count` pixels from `out` on with the colour of `pick`.
void Fill(std::uint8_t* out, std::size_t count, std::uint8_t pick) {
  assert(pick < kPickPatterns.size());
  const std::uint8_t* const pattern = kPickPatterns[pick].data();
  for (; count >= kPatternPixels; count -= kPatternPixels, out += 3 * kPatternPixels)
    std::memcpy(out, pattern, 3 * kPatternPixels);
  for (; count > 0; --count, out += 3) std::memcpy(out, pattern, 3);
}

}  // namespace

void PassBand::PaintPixel(std::int32_t x, std::int32_t y, PaintPick pick) {
  std::memcpy(RowBytes(y) + 3 * static_cast<std::size_t>(x), kPickPatterns[pick].data(), 3);
}

void PassBand::PaintRow(std::int32_t y, const std::uint8_t* codes) {
  std::uint8_t* const out = RowBytes(y);
  const std::uint8_t* const before = before_ != nullptr ? before_->ScanRow(y) : nullptr;
  const std::int32_t width = map_->Width();
  std::uint8_t pick = pick_;
  // Stretch by stretch of pixels with the same code.
  for (std::int32_t x = 0, end = 0; x < width; x = end) {
    const std::uint8_t code = codes[x];
    end = StretchEnd(codes, x, width);
    const auto at = 3 * static_cast<std::size_t>(x);
    const auto count = static_cast<std::size_t>(end - x);
    if (code == kLeavePixel || (code == kKeepColour && pick == kNoPickYet)) {
      // Pixels that keep what the map held, or, before the band's first pick,
      // that wait for the colour the rows above end with.
      if (code == kKeepColour) {
        for (std::int32_t i = x; i < end; ++i) leading_.push_back({i, y});
      }
      if (before != nullptr) std::memcpy(out + at, before + at, 3 * count);
      continue;
    }
    if (code != kKeepColour) pick = code;
    Fill(out + at, count, pick);
    counts_[pick] += count;
  }
  pick_ = pick;
  ++rowsPainted_;
}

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
      throw TavError("The layer \"" + name + "\" is not a 24-bit picture");
    }
    if (layer.Width() < sizing.Width()) {
      throw TavError("The layer \"" + name + "\" is " + std::to_string(layer.Width()) +
                     " pixels wide, narrower than the map's " + std::to_string(sizing.Width()));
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

void ModelRun::RunIndexPass(const std::function<void(PassBand&)>& rows) {
  const std::int32_t readable = ReadableRows();
  const bool shortLayer = readable < resultMap_.Height();
  if (shortLayer && FactsOf(model_).paintsAfterIndexPass) {
    // Nothing of the index pass would survive the error: only the rows before it show.
    while (rowsDone_ < readable) EndRow();
    throw TavError(kScanLineOutOfRange);
  }

  // Where the map is kept, every row of it is written whole by the pass, so a
  // map that borrows its pixels takes storage of its own without copying them;
  // `before` reads them for the pixels the pass leaves as they were. Where it
  // is not, the bands paint into buffers and the map itself is only read.
  paintingBands_ = keeping_ == MapKeeping::FileOnly && !shortLayer && StartMapFile(true);
  RasterImage borrowed;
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
  std::vector<PixelBytes> bandRows(paintingBands_ ? bands.size() : 0);

  const std::int32_t cores =
      split_.threads > 0
          ? split_.threads
          : static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  const std::int32_t threadCount = std::max(1, std::min(cores, bandCount));
  std::atomic<std::int32_t> nextBand{0};
  const auto done = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(bandCount));
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(bandCount));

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

  // The bands are joined in row order, each as soon as it and every band above
  // it are done, by whichever thread finished the last of them. A band that
  // failed stops the joins.
  std::mutex joining;
  std::size_t joined = 0;  // guarded by `joining`
  std::exception_ptr joinError;
  std::atomic<std::size_t> bandsJoined{0};  // `joined`, for the calling thread's progress
  std::atomic<std::int32_t> bandsFinished{0};
  auto joinWhatIsDone = [&] {
    const std::lock_guard<std::mutex> lock(joining);
    try {
      while (!joinError && joined < bands.size() && done[joined].load(std::memory_order_acquire) &&
             !errors[joined]) {
        PassBand& band = bands[joined];
        JoinBand(band);
        if (written[joined] == 0) {
          if (paintingBands_ && band.LatePixels())
            heldBands_.push_back({band.FirstRow(), band.RowsEnd(), std::move(bandRows[joined])});
          else
            writeBand(joined);
        }
        ++joined;
      }
    } catch (...) {
      joinError = std::current_exception();
    }
    bandsJoined.store(joined, std::memory_order_release);
  };

  // Takes the next band not yet taken; false when none is left.
  auto workOneBand = [&] {
    const std::int32_t b = nextBand.fetch_add(1);
    if (b >= bandCount) return false;
    const auto i = static_cast<std::size_t>(b);
    try {
      if (paintingBands_) {
        bandRows[i] = TakeBandRows();
        bands[i].PaintInto(bandRows[i].data());
      }
      rows(bands[i]);
      if (bands[i].Leading().empty() && !(paintingBands_ && bands[i].LatePixels())) writeBand(i);
    } catch (...) {
      errors[i] = std::current_exception();
      // The rows the band did not paint whole keep what the map held.
      try {
        if (!paintingBands_)
          RestoreRows(before, bands[i].FirstRow() + bands[i].RowsPainted(), bands[i].RowsEnd());
      } catch (...) {
      }
    }
    done[i].store(true, std::memory_order_release);
    joinWhatIsDone();
    bandsFinished.fetch_add(1, std::memory_order_release);
    bandsFinished.notify_one();
    return true;
  };

  // The progress of the bands joined so far, from the calling thread only.
  std::size_t reported = 0;
  auto reportJoined = [&] {
    for (const std::size_t now = bandsJoined.load(std::memory_order_acquire); reported < now;
         ++reported) {
      while (rowsDone_ < bands[reported].RowsEnd()) EndRow();
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::int32_t t = 1; t < threadCount; ++t) {
      try {
        helpers.emplace_back([&] {
          while (workOneBand()) {
          }
        });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones there take every band
      }
    }
    while (workOneBand()) reportJoined();
    // The progress goes on as the helpers finish the last bands.
    for (std::int32_t finished = bandsFinished.load(std::memory_order_acquire);
         finished < bandCount; finished = bandsFinished.load(std::memory_order_acquire)) {
      reportJoined();
      bandsFinished.wait(finished, std::memory_order_acquire);
    }
    reportJoined();
  }  // the helpers are joined here

  if (joinError) std::rethrow_exception(joinError);
  // Every band up to the first that failed is joined.
  if (reported < bands.size()) std::rethrow_exception(errors[reported]);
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
