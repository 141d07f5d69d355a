#pragma once

// The arithmetic and class bounds of the three built-in models, one pixel at a
// time. Both ways of running a model use these: the basin-folder passes, which
// add their own painting rules on top (a colour carried over from the pixel
// before, white and black cells), and study runs, which class every pixel by
// itself. A model is defined here once; nothing else repeats its weights or bounds.

#include <cstdint>

enum FragilityModel { fmTav, fmRoss, fmCrepani };

// Classes 1 (least fragile) to 5 (most fragile); 0 where no class test holds.
using FragilityClass = int;
inline constexpr FragilityClass kNoClass = 0;
inline constexpr int kClassCount = 5;

// ---- TAV --------------------------------------------------------------------
// GFTAV = 7 slope + soil + 6 vegetation + climate + geology + 5 human occupation
// + 6 APP. Every factor and partial sum is a whole number far below 2^53, so the
// integer sum is exactly the floating-point one.
constexpr int TavIndex(int slope, int soil, int vegetation, int climate, int geology,
                       int occupation, int app) {
  return 7 * slope + soil + 6 * vegetation + climate + geology + 5 * occupation + 6 * app;
}

// The class tests, made one after the other; a test that holds overrides the
// ones before it.
constexpr FragilityClass TavClassOf(double gftav) {
  FragilityClass picked = kNoClass;
  if (gftav >= 0 && gftav <= 34) picked = 1;
  if (gftav >= 34.1 && gftav <= 41) picked = 2;
  if (gftav >= 41.1 && gftav <= 48) picked = 3;
  if (gftav >= 48.1 && gftav <= 55) picked = 4;
  if (gftav >= 55.1 && gftav <= 123) picked = 5;
  return picked;
}
// The largest index any class test holds for.
inline constexpr int kTavHighestClassified = 123;

// ---- ROSS -------------------------------------------------------------------
// 125 (slope - 1) + 25 (soil - 1) + 5 (vegetation - 1) + (climate - 1). Grades
// 0 to 254 keep it between -156 and 39468, so it is exact in 32 bits.
constexpr std::int32_t RossIndex(int slope, int soil, int vegetation, int climate) {
  return 125 * (slope - 1) + 25 * (soil - 1) + 5 * (vegetation - 1) + (climate - 1);
}

// The class of a ROSS index; kNoClass for 0 and for negative indices.
constexpr FragilityClass RossClassOf(std::int32_t v) {
  if (v >= 1 && v <= 69) return 1;
  if (v >= 70 && v <= 113) return 2;
  if (v >= 114 && v <= 140) return 3;
  if (v >= 141 && v <= 300) return 4;
  if (v >= 301) return 5;
  return kNoClass;
}

// ---- CREPANI ----------------------------------------------------------------
// GFCrepani = 0.2 slope + 0.2 soil + 0.2 vegetation + 0.2 climate + 0.2 geology.
// Each product is rounded once to a double, the five are added in this order in a
// 64-bit significand, and the sum is rounded once to a double.
double CrepaniIndex(std::int32_t slope, std::int32_t soil, std::int32_t vegetation,
                    std::int32_t climate, std::int32_t geology);

// The five class tests made one after the other, each compared exactly with
// the decimal bound held to a 64-bit significand; kNoClass where none holds.
FragilityClass CrepaniClassOf(double gfCrepani);
// Above the scale: painted black by the basin-folder pass.
bool CrepaniAboveScale(double gfCrepani);

// ---- Study runs -------------------------------------------------------------
// A study classes every pixel on its own, from whole grades 1 to 5. It keeps the
// class tests above with two mends where a GIS map needs a class: a TAV index
// above the top bound is class 5, and ROSS's index 0 (four grades of 1) is class 1.
inline FragilityClass StudyClassOf(FragilityModel model, double index) {
  switch (model) {
    case fmTav:
      return index > kTavHighestClassified ? 5 : TavClassOf(index);
    case fmRoss: {
      const auto v = static_cast<std::int32_t>(index);
      return v == 0 ? 1 : RossClassOf(v);
    }
    case fmCrepani:
      return CrepaniClassOf(index);
  }
  return kNoClass;
}
