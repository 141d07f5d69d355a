#include "IndexEvaluator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "IndexProgram.h"
#include "ModelRules.h"
#include "TavError.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

void IndexEvaluator::SumRow(CodeRows codes, std::size_t count, std::uint16_t* slots) {
  const std::size_t n = radix_.size();
  bool inRange = true;
  if (low_.size() < count) low_.resize(count);
  std::uint8_t* low = low_.data();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* c = codes[i];
    const std::uint16_t m = multiplier_[i];
    std::uint8_t highest = 0;
    if (i == 0) {
      for (std::size_t x = 0; x < count; ++x) {
        slots[x] = static_cast<std::uint16_t>(m * c[x]);
        low[x] = c[x];
        highest = std::max(highest, c[x]);
      }
    } else {
      for (std::size_t x = 0; x < count; ++x) {
        slots[x] = static_cast<std::uint16_t>(slots[x] + m * c[x]);
        low[x] = std::min(low[x], c[x]);
        highest = std::max(highest, c[x]);
      }
    }
    inRange = inRange && highest < radix_[i];
  }
  const std::uint16_t base = static_cast<std::uint16_t>(slotBase_);
  for (std::size_t x = 0; x < count; ++x)
    slots[x] = low[x] != 0 ? static_cast<std::uint16_t>(slots[x] - base) : std::uint16_t{0};
  if (inRange) return;
  // A code beyond its layer's grades: that pixel has no data.
  for (std::size_t x = 0; x < count; ++x) {
    bool valid = true;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t c = codes[i][x];
      valid = valid && c != 0 && c < radix_[i];
      sum += std::uint32_t{multiplier_[i]} * c;
    }
    slots[x] = valid ? static_cast<std::uint16_t>(sum - slotBase_) : std::uint16_t{0};
  }
}

void IndexEvaluator::KeyRow(CodeRows codes, std::size_t count, std::uint32_t* keys) {
  if (codes.size() != radix_.size())
    throw TavError("an index's rows were given for the wrong number of layers");
  const std::size_t n = radix_.size();
  if (n == 0) {
    std::fill(keys, keys + count, 0u);
    return;
  }
  // The last layers, whose combinations fit 16 bits, are summed in 16-bit lanes
  // (a 32-bit product is several instructions without SSE4.1); the first ones
  // are added in 32 bits.
  std::size_t first16 = n;
  for (std::size_t product = 1; first16 > 0 && product * radix_[first16 - 1] <= 65536;)
    product *= radix_[--first16];
  bool outside = false;
  for (std::size_t done = 0; done < count; done += kRowChunk) {
    const std::size_t len = std::min(kRowChunk, count - done);
    if (keys16_.size() < len) keys16_.resize(len);
    std::uint16_t* low = keys16_.data();
    std::uint32_t* key = keys + done;
    if (first16 == n) std::fill(low, low + len, std::uint16_t{0});
    for (std::size_t i = first16; i < n; ++i) {
      const std::uint8_t* c = codes[i] + done;
      const auto s = static_cast<std::uint16_t>(stride_[i]);
      std::uint8_t highest = 0;
      for (std::size_t x = 0; x < len; ++x) {
        low[x] = static_cast<std::uint16_t>((i == first16 ? 0 : low[x]) + c[x] * s);
        highest = std::max(highest, c[x]);
      }
      outside = outside || highest >= radix_[i];
    }
    for (std::size_t x = 0; x < len; ++x) key[x] = low[x];
    for (std::size_t i = 0; i < first16; ++i) {
      const std::uint8_t* c = codes[i] + done;
      const std::uint32_t s = stride_[i];
      std::uint8_t highest = 0;
      for (std::size_t x = 0; x < len; ++x) {
        key[x] += c[x] * s;
        highest = std::max(highest, c[x]);
      }
      outside = outside || highest >= radix_[i];
    }
  }
  if (!outside) return;
  // A code beyond its layer's grades: that pixel has no data, key 0.
  for (std::size_t x = 0; x < count; ++x) {
    std::uint32_t key = 0;
    bool valid = true;
    for (std::size_t i = 0; i < n; ++i) {
      valid = valid && codes[i][x] < radix_[i];
      key += codes[i][x] * stride_[i];
    }
    keys[x] = valid ? key : 0;
  }
}

void IndexEvaluator::CountSpecials(std::uint8_t* status, std::size_t count) {
  std::uint64_t notFinite = 0, unclassed = 0;
  for (std::size_t x = 0; x < count; ++x) {
    const std::uint8_t s = status[x];
    notFinite += s == CombinationEvaluator::kNotFinite;
    unclassed += s == CombinationEvaluator::kUnclassed;
    status[x] = s >= CombinationEvaluator::kUnclassed ? std::uint8_t{0} : s;
  }
  notFinite_ += notFinite;
  unclassed_ += unclassed;
}

void IndexEvaluator::ClassRow(CodeRows codes, std::size_t count, std::uint8_t* classes) {
  if (!classOf_) throw TavError("an index was asked for classes it was not given");
  if (codes.size() != radix_.size())
    throw TavError("an index's rows were given for the wrong number of layers");
  if (!tabled_) {
    ClassRowPerPixel(codes, count, classes, nullptr);
    return;
  }
  std::vector<const std::uint8_t*>& at = rowAt_;
  at.assign(codes.begin(), codes.end());
  for (std::size_t done = 0; done < count; done += kRowChunk) {
    const std::size_t len = std::min(kRowChunk, count - done);
    std::uint8_t* out = classes + done;
    std::uint8_t* seen = seen_.data();
    if (summed_ && monotone_) {
      if (keys16_.size() < len) keys16_.resize(len);
      SumRow(at, len, keys16_.data());
      const std::uint8_t* status = statusOfSlot_.data();
      const std::uint16_t* keys = keys16_.data();
      for (std::size_t x = 0; x < len; ++x) out[x] = status[keys[x]];
      // Apart from the lookups, so that it is a vector reduction, not a chain.
      std::uint16_t highest = highestSlot_;
      for (std::size_t x = 0; x < len; ++x) highest = std::max(highest, keys[x]);
      highestSlot_ = highest;
    } else if (summed_) {
      if (keys16_.size() < len) keys16_.resize(len);
      SumRow(at, len, keys16_.data());
      const std::uint8_t* status = statusOfSlot_.data();
      const std::uint16_t* keys = keys16_.data();
      for (std::size_t x = 0; x < len; ++x) {
        const std::uint16_t k = keys[x];
        out[x] = status[k];
        seen[k] = 1;
      }
    } else {
      if (keys32_.size() < len) keys32_.resize(len);
      KeyRow(at, len, keys32_.data());
      const std::uint8_t* status = statusOf_.data();
      const std::uint32_t* keys = keys32_.data();
      for (std::size_t x = 0; x < len; ++x) {
        const std::uint32_t k = keys[x];
        out[x] = status[k];
        seen[k] = 1;
      }
    }
    if (specials_) CountSpecials(out, len);
    for (auto& p : at) p += len;
  }
}

void IndexEvaluator::IndexRow(CodeRows codes, std::size_t count, double* index) {
  if (codes.size() != radix_.size())
    throw TavError("an index's rows were given for the wrong number of layers");
  if (!tabled_) {
    ClassRowPerPixel(codes, count, nullptr, index);
    return;
  }
  std::vector<const std::uint8_t*>& at = rowAt_;
  at.assign(codes.begin(), codes.end());
  for (std::size_t done = 0; done < count; done += kRowChunk) {
    const std::size_t len = std::min(kRowChunk, count - done);
    double* out = index + done;
    std::uint8_t* seen = seen_.data();
    if (status_.size() < len) status_.resize(len);
    const auto lookUp = [&](const auto* keys, const double* indexOf, const std::uint8_t* statusOf) {
      if (summed_ && monotone_) {
        for (std::size_t x = 0; x < len; ++x) out[x] = indexOf[keys[x]];
        std::uint16_t highest = highestSlot_;
        for (std::size_t x = 0; x < len; ++x)
          highest = std::max<std::uint16_t>(highest, static_cast<std::uint16_t>(keys[x]));
        highestSlot_ = highest;
      } else {
        for (std::size_t x = 0; x < len; ++x) {
          out[x] = indexOf[keys[x]];
          seen[keys[x]] = 1;
        }
      }
      if (!specials_) return;
      for (std::size_t x = 0; x < len; ++x) status_[x] = statusOf[keys[x]];
    };
    if (summed_) {
      if (keys16_.size() < len) keys16_.resize(len);
      SumRow(at, len, keys16_.data());
      lookUp(keys16_.data(), indexOfSlot_.data(), statusOfSlot_.data());
    } else {
      if (keys32_.size() < len) keys32_.resize(len);
      KeyRow(at, len, keys32_.data());
      lookUp(keys32_.data(), indexOf_.data(), statusOf_.data());
    }
    if (specials_) {
      for (std::size_t x = 0; x < len; ++x)
        notFinite_ += status_[x] == CombinationEvaluator::kNotFinite;
    }
    for (auto& p : at) p += len;
  }
}

void IndexEvaluator::ClassRowPerPixel(CodeRows codes, std::size_t count, std::uint8_t* classes,
                                      double* index) {
  const std::size_t n = radix_.size();
  const std::size_t chunk = program_->Chunk();
  if (low_.size() < chunk) low_.resize(chunk);
  std::uint8_t* valid = low_.data();
  for (std::size_t done = 0; done < count; done += chunk) {
    const std::size_t len = std::min(chunk, count - done);
    std::fill(valid, valid + len, 1);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* c = codes[i] + done;
      const std::vector<double>& grades = gradeValues_[i];
      double* in = program_->Input(i);
      for (std::size_t x = 0; x < len; ++x) {
        if (c[x] != 0 && c[x] < grades.size()) {
          in[x] = grades[c[x]];
        } else {
          in[x] = kNaN;
          valid[x] = 0;
        }
      }
    }
    const double* out = program_->Evaluate(len);
    for (std::size_t x = 0; x < len; ++x) {
      double v = kNaN;
      std::uint8_t c = 0;
      if (valid[x] && !std::isfinite(out[x])) {
        ++notFinite_;
      } else if (valid[x]) {
        v = RoundOwnIndex(out[x]);
        c = 1;
        if (classes) {
          c = classOf_(v);
          if (c > kMostIndexClasses) {
            throw TavError("an index's classes gave class " + std::to_string(c) + "; at most " +
                           std::to_string(kMostIndexClasses) + " classes");
          }
          if (c == 0) ++unclassed_;
        }
        if (c != 0 && (!largestPerPixel_ || v > *largestPerPixel_)) largestPerPixel_ = v;
      }
      if (classes) classes[done + x] = c;
      if (index) index[done + x] = v;
    }
  }
}
