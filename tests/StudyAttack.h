#pragma once

// The attack table: studies made to break the study path, each run by the
// tav-study program as a user runs it (a child process, in the study's folder,
// with a time limit), and what it must say and leave behind.
//
// A row (AttackCase) writes a study file `s.toml` and its files into a fresh
// folder, then runs `tav-study --check s.toml`, `tav-study -q s.toml` or both, with
// the row's extra arguments before the study file, TMPDIR set to a folder of the
// row's own. Every run must end by itself within the time limit with the row's exit
// code, and its stderr must hold each of the row's texts. Whatever a run ends with,
// it leaves no temporary file, neither below TMPDIR (links a row planted there
// aside) nor beside the map. A check, or a run that fails, changes no file of the
// folder and adds none: the map (`s.tif`, or what --out names) is not there after
// it, or is the user's as it was; a run that succeeds leaves the map and changes no
// other file but its sidecars and table. Only what a killed process left beside an
// output (".tav-<pid>-…") may go. `then` checks whatever else the row is about.
//
// Families of rows are functions returning a vector of rows, each instantiated
// in test_study_attack.cpp:
//   INSTANTIATE_TEST_SUITE_P(Rasters, StudyAttack, ValuesIn(RasterAttacks()), AttackName);
// A family of its own goes into a file of its own the same way.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "StudyTestSupport.h"
#include "TestSupport.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAV_ATTACK_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAV_ATTACK_UNDER_ASAN 1
#endif
// Peak resident memory means nothing under AddressSanitizer (its shadow counts).
#ifdef TAV_ATTACK_UNDER_ASAN
inline constexpr bool kPeakMemoryMeansSomething = false;
#else
inline constexpr bool kPeakMemoryMeansSomething = true;
#endif

// The folder a row's study lives in.
class AttackFolder {
 public:
  explicit AttackFolder(const TempDir& dir) : dir_(dir) {}
  AttackFolder(const TempDir& dir, const TempDir& tmp) : dir_(dir), tmp_(&tmp) {}
  std::string operator/(const std::string& name) const { return dir_ / name; }
  const std::string& Path() const { return dir_.path(); }
  // The TMPDIR of the row's runs (empty for a folder made without one).
  std::string Tmp() const { return tmp_ ? tmp_->path() : std::string(); }
  // s.toml with this text.
  void Study(const std::string& text) const { WriteText(dir_ / "s.toml", text); }
  void Text(const std::string& name, const std::string& text) const {
    WriteText(dir_ / name, text);
  }
  void Tiff(const std::string& name, const GeoTiffLayout& layout) const {
    WriteGeoTiff(dir_ / name, layout);
  }

 private:
  const TempDir& dir_;
  const TempDir* tmp_ = nullptr;
};

// How a child run ended.
struct AttackRun {
  bool timedOut = false;
  int exitCode = -1;  // -1 when it did not exit
  int signal = 0;     // the signal that ended it, if one did
  std::string out, err;
  long peakKiB = 0;  // its peak resident memory
  pid_t pid = 0;
  bool signalSent = false;  // the row's signal, once its moment came
};

struct AttackCase {
  enum class Command { Check, Run, CheckAndRun };

  std::string name;  // the defect, as a test name: letters, digits and _
  std::function<void(const AttackFolder&)> make{};
  Command command = Command::CheckAndRun;
  std::vector<std::string> args{};  // before the study file
  int exitCode = 1;
  std::vector<std::string> says{};     // stderr holds each
  std::vector<std::string> saysNot{};  // and none of these
  // The map a run writes: `s.tif`, or what --out names among `args`.
  std::string map = "s.tif";
  // Files of the user's, each there before every run (a link counts as one): each
  // run must leave them as they were, byte for byte or pointing where they pointed.
  std::vector<std::string> kept{};
  // Further checks, after each run.
  std::function<void(const AttackFolder&, const AttackRun&, Command)> then{};
  // Environment variables set for the child (a value of nullptr unsets one).
  std::vector<std::pair<std::string, const char*>> environment{};
  // Run the child as the user nobody when the tests run as root, so that file
  // permissions hold; the folder is opened to every user for it.
  bool asNobody = false;
  int timeLimitSeconds = 60;
  // Standard output of the child goes to this file (a device such as /dev/full),
  // not to the file the run's `out` is read from.
  std::string stdoutTo{};
  // Runs in the child just before tav-study starts in it (getpid() is the program's
  // own): limits, links planted at names the program might use.
  std::function<void(const AttackFolder&)> inChild{};
  // Sent to the child once `signalWhen` holds; the run must not end before.
  int signal = 0;
  std::function<bool(const AttackFolder&)> signalWhen{};
};

// Runs tav-study with `args` in `folder`, stdin empty, as the row says.
AttackRun RunAttackChild(const AttackCase& row, const AttackFolder& folder,
                         const std::vector<std::string>& args);

// The test name of a row, for INSTANTIATE_TEST_SUITE_P.
std::string AttackName(const ::testing::TestParamInfo<AttackCase>& info);

class StudyAttack : public ::testing::TestWithParam<AttackCase> {};

// gtest prints a parameter with this; the name is enough.
void PrintTo(const AttackCase& row, std::ostream* os);
