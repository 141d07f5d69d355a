// What a run of tav-study leaves behind when it is stopped: a signal during the
// slope of a DEM, the rasterising of polygons or the encoding of a PNG, a file-size
// limit, a process killed outright. The temporary files of a run are the run's own,
// in a private folder, and are gone however it ends; what a killed run left goes
// with the next run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "StudyTestSupport.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Every file below `folder`, links not followed, with its size.
std::map<std::string, std::uintmax_t> FilesBelow(const std::string& folder) {
  std::map<std::string, std::uintmax_t> files;
  std::error_code code;
  for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end;
       it.increment(code)) {
    const std::string name = fs::relative(it->path(), folder).string();
    files[name] = it->is_regular_file(code) ? it->file_size(code) : 0;
  }
  return files;
}

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

struct Ended {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  bool signalled = false;
  std::string err;
};

// Starts tav-study with `args` in `dir`, TMPDIR set to `tmpdir`; `before` runs in
// the child just before the program starts, with its process id (the program's).
pid_t Start(const std::string& dir, const std::string& tmpdir, const std::vector<std::string>& args,
            const std::function<void(pid_t)>& before = {}) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (::chdir(dir.c_str()) != 0) ::_exit(120);
  ::setenv("TMPDIR", tmpdir.c_str(), 1);
  if (!std::freopen("stdout", "w", stdout) || !std::freopen("stderr", "w", stderr)) ::_exit(121);
  if (before) before(::getpid());
  std::vector<char*> argv{const_cast<char*>(TAV_STUDY_PATH)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(TAV_STUDY_PATH, argv.data());
  ::_exit(122);
}

Ended Wait(const std::string& dir, pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  Ended ended;
  ended.signalled = WIFSIGNALED(status);
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const Bytes err = ReadFileBytes(dir + "/stderr");
  ended.err.assign(err.begin(), err.end());
  return ended;
}

// Runs the program until `ready()` holds, then sends `signal`; false in `sent` when
// the run ended before.
Ended SignalWhen(const std::string& dir, const std::string& tmpdir,
                 const std::vector<std::string>& args, const std::function<bool()>& ready,
                 int signal, bool& sent) {
  const pid_t child = Start(dir, tmpdir, args);
  sent = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child)
      break;
    if (ready()) {
      ::kill(child, signal);
      sent = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return Wait(dir, child);
}

// A DEM that slopes in both directions, a polygon theme over the same ground, and
// the studies that read them; large enough that each step of a run lasts a while.
class RunFiles : public ::testing::Test {
 protected:
  static constexpr int kSide = 1500;

  void SetUp() override {
    fs::create_directory(dir_ / "tmp");
    fs::create_directory(dir_ / "out");
    ValueGrid heights(kSide, std::vector<double>(kSide));
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        heights[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = 0.05 * x + 0.1 * y;
    WriteGeoTiff(dir_ / "dem.tif", Tiff(std::move(heights), GDT_Float32));
    WriteText(dir_ / "dem.toml",
              "[model]\nweights = { declividade = 1 }\n[layers]\n"
              "declividade = { dem = \"dem.tif\", reclass = [[0, 5, 1], [5, inf, 3]] }\n");
    const std::string side = std::to_string(600000 + 30 * kSide);
    const std::string bottom = std::to_string(7200000 - 30 * kSide);
    WriteText(dir_ / "solos.geojson",
              "{\"type\": \"FeatureCollection\", \"crs\": {\"type\": \"name\", \"properties\": "
              "{\"name\": \"EPSG:31983\"}}, \"features\": [{\"type\": \"Feature\", "
              "\"properties\": {\"classe\": \"A\"}, \"geometry\": {\"type\": \"Polygon\", "
              "\"coordinates\": [[[600000, 7200000], [" +
                  side + ", 7200000], [" + side + ", " + bottom + "], [600000, 7200000]]]}}]}\n");
    WriteText(dir_ / "solos.toml",
              "[grid]\nextent = [600000, " + bottom + ", " + side +
                  ", 7200000]\npixel = 30\ncrs = \"EPSG:31983\"\n[model]\nweights = { solo = 1 "
                  "}\n[layers]\nsolo = { vector = \"solos.geojson\", attribute = \"classe\", "
                  "values = { A = 1 } }\n");
  }

 public:
  std::string Tmp() const { return dir_ / "tmp"; }
  std::string Out() const { return dir_ / "out"; }

  // A temporary file of the run with content, wherever the run keeps it below TMPDIR.
  bool TemporaryWritten() const {
    for (const auto& [name, size] : FilesBelow(Tmp()))
      if (size > 0) return true;
    return false;
  }
  // The map's temporary file beside it has content: the run is reading the layers
  // (a DEM's slope is taken window by window as the map is written).
  bool MapBegun() const {
    for (const auto& entry : fs::directory_iterator(Out())) {
      const std::string name = entry.path().filename().string();
      std::error_code code;
      if (name.rfind(".tav-", 0) == 0 && entry.is_regular_file(code) && entry.file_size(code) > 0)
        return true;
    }
    return false;
  }
  // GDAL's sidecar of a temporary file beside the map: the PNG is being encoded.
  bool EncodingPng() const {
    for (const auto& entry : fs::directory_iterator(Out())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".tav-", 0) == 0 && name.size() > 8 &&
          name.compare(name.size() - 8, 8, ".aux.xml") == 0)
        return true;
    }
    return false;
  }

 protected:
  TempDir dir_;
};

// SIGINT and SIGTERM end a run with 130 and 143 in every step, the steps before the
// map is begun too, and leave nothing: no temporary file below TMPDIR, none beside
// the map, and the map of before as it was.
TEST_F(RunFiles, ASignalInAnyStepLeavesNothing) {
  WriteText(dir_ / "out/m.tif", "the map of before");
  WriteText(dir_ / "out/m.png", "the map of before");
  struct Case {
    const char* step;
    std::vector<std::string> args;
    bool (RunFiles::*ready)() const;
    int signal;
  };
  const Case cases[] = {
      {"the slope of a DEM",
       {"-q", "--out", "out/m.tif", "dem.toml"},
       &RunFiles::MapBegun,
       SIGTERM},
      {"the slope of a DEM", {"-q", "--out", "out/m.tif", "dem.toml"}, &RunFiles::MapBegun, SIGINT},
      {"rasterising polygons",
       {"-q", "--out", "out/m.tif", "solos.toml"},
       &RunFiles::TemporaryWritten,
       SIGTERM},
      {"encoding a PNG", {"-q", "--out", "out/m.png", "dem.toml"}, &RunFiles::EncodingPng, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + ", signal " + std::to_string(c.signal));
    fs::remove_all(Tmp());
    fs::create_directory(Tmp());
    const auto before = NamesIn(Out());
    bool sent = false;
    const Ended ended = SignalWhen(
        dir_.path(), Tmp(), c.args, [&] { return (this->*c.ready)(); }, c.signal, sent);
    ASSERT_TRUE(sent) << "the run ended before the step: " << ended.err;
    EXPECT_EQ(ended.status, 128 + c.signal) << ended.err;
    EXPECT_FALSE(ended.signalled) << "died by the signal's default action";
    EXPECT_EQ(FilesBelow(Tmp()), (std::map<std::string, std::uintmax_t>{}));
    EXPECT_EQ(NamesIn(Out()), before);
    const Bytes map = ReadFileBytes(dir_ / "out/m.tif");
    EXPECT_EQ(std::string(map.begin(), map.end()), "the map of before");
  }
}

// SIGKILL cannot be caught: what a killed run left, beside the map and below TMPDIR
// (its rasterised polygons), is removed by the next run, which writes the map.
TEST_F(RunFiles, WhatAKilledRunLeftGoesWithTheNextRun) {
  bool sent = false;
  const Ended killed = SignalWhen(
      dir_.path(), Tmp(), {"-q", "--out", "out/m.png", "solos.toml"}, [&] { return EncodingPng(); },
      SIGKILL, sent);
  ASSERT_TRUE(sent) << "the run ended before the PNG was encoded: " << killed.err;
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  ASSERT_FALSE(FilesBelow(Tmp()).empty()) << "a killed run leaves its temporary files";
  ASSERT_TRUE(EncodingPng());

  const Ended next =
      Wait(dir_.path(), Start(dir_.path(), Tmp(), {"-q", "--out", "out/m.png", "solos.toml"}));
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(FilesBelow(Tmp()), (std::map<std::string, std::uintmax_t>{}));
  EXPECT_EQ(NamesIn(Out()), (std::set<std::string>{"m.png", "m.png.aux.xml", "m.pgw", "m.qml"}));
}

// A file-size limit makes the rasterised polygons' temporary file fail as a write
// error, not kill the run with SIGXFSZ; nothing is left.
TEST_F(RunFiles, AFileSizeLimitIsAnErrorAndLeavesNothing) {
  const pid_t child =
      Start(dir_.path(), Tmp(), {"-q", "--out", "out/m.tif", "solos.toml"}, [](pid_t) {
        const rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      });
  const Ended ended = Wait(dir_.path(), child);
  EXPECT_EQ(ended.status, 1) << ended.err;
  EXPECT_FALSE(ended.signalled);
  EXPECT_THAT(ended.err, HasSubstr("solos.geojson"));
  EXPECT_THAT(ended.err, Not(HasSubstr("tav-"))) << "a temporary file's name is shown";
  EXPECT_EQ(FilesBelow(Tmp()), (std::map<std::string, std::uintmax_t>{}));
  EXPECT_EQ(NamesIn(Out()), (std::set<std::string>{}));
}

// Rasterised polygons go to a file nobody can name before the run: a link planted at
// the name a run of this process would have used elsewhere changes nothing there.
TEST_F(RunFiles, ALinkPlantedInTmpdirChangesNothing) {
  WriteText(dir_ / "victim.txt", "a file of the user's");
  const pid_t child =
      Start(dir_.path(), Tmp(), {"-q", "--out", "out/m.tif", "solos.toml"}, [&](pid_t pid) {
        for (int n = 0; n < 4; ++n) {
          for (const char* suffix : {"-slope.tif", "-polygons.tif"}) {
            const std::string name =
                Tmp() + "/tav-" + std::to_string(pid) + "-" + std::to_string(n) + suffix;
            ::symlink((dir_ / "victim.txt").c_str(), name.c_str());
          }
        }
      });
  const Ended ended = Wait(dir_.path(), child);
  EXPECT_EQ(ended.status, 0) << ended.err;
  const Bytes victim = ReadFileBytes(dir_ / "victim.txt");
  EXPECT_TRUE(std::string(victim.begin(), victim.end()) == "a file of the user's")
      << "the file the link names was replaced by " << victim.size() << " bytes";
}

// Runs tav-study in a child process that has a small disk of `bytes` mounted at
// `folder`: `prepare` writes there first, and `inspect` tells what is there once the
// run has ended, before the disk goes with the child. Status 77: the system gives no
// mounts of one's own.
struct DiskRun {
  int status = -1;
  std::string err;
  std::string seen;
};

DiskRun RunOnSmallDisk(const std::string& dir, const std::string& tmpdir, const std::string& folder,
                       std::size_t bytes, const std::vector<std::string>& args,
                       const std::function<void()>& prepare,
                       const std::function<std::string()>& inspect) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::string why;
    if (!EnterOwnMounts(why)) ::_exit(77);
    if (!MountSmallDisk(folder, bytes)) ::_exit(78);
    prepare();
    const Ended ended = Wait(dir, Start(dir, tmpdir, args));
    WriteText(dir + "/seen", inspect());
    ::_exit(ended.status);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  DiskRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (run.status == 77 || run.status == 78) return run;
  const Bytes err = ReadFileBytes(dir + "/stderr");
  const Bytes seen = ReadFileBytes(dir + "/seen");
  run.err.assign(err.begin(), err.end());
  run.seen.assign(seen.begin(), seen.end());
  return run;
}

// A full disk, where the map goes or where the temporary files go, is named with the
// file and said in plain words, not in TIFF's nor with a temporary file's name; the
// files of before stay, and nothing is left.
TEST_F(RunFiles, AFullDiskIsNamedInPlainWords) {
  // Heights that give a slope of every class, so that the map compresses poorly.
  ValueGrid heights(kSide, std::vector<double>(kSide));
  std::uint32_t state = 12345;
  for (auto& row : heights) {
    for (double& h : row) {
      state = state * 1664525u + 1013904223u;
      h = static_cast<double>(state >> 20) / 64.0;
    }
  }
  WriteGeoTiff(dir_ / "rough.tif", Tiff(std::move(heights), GDT_Float32));
  WriteText(
      dir_ / "rough.toml",
      "[model]\nweights = { declividade = 1 }\n[layers]\ndeclividade = { dem = \"rough.tif\", "
      "reclass = [[0, 40, 1], [40, 80, 2], [80, 120, 3], [120, 160, 4], [160, inf, 5]] "
      "}\n");
  fs::create_directory(dir_ / "full");
  struct Case {
    const char* what;
    std::string disk;
    const char* study;
    std::string message;
  };
  // The temporary folder takes the polygons rasterised before the run (2.25 MB); a
  // DEM's slope is taken as the map is written and needs no temporary file.
  const Case cases[] = {
      {"the map's folder", dir_ / "full", "rough.toml",
       "full/m.tif: no space left on the device\n"},
      {"the temporary folder", Tmp(), "solos.toml",
       "solos.geojson: its rasterised copy could not be written: no space left on the device of "
       "the temporary folder \"" +
           Tmp() + "\"; free some space there, or set TMPDIR to a folder with room\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DiskRun run = RunOnSmallDisk(
        dir_.path(), Tmp(), c.disk, 64 << 10, {"-q", "--out", "full/m.tif", c.study},
        [&] { WriteText(dir_ / "full/m.tif", "the map of before"); },
        [&] {
          std::string seen;
          for (const std::string& name : NamesIn(dir_ / "full")) seen += name + " ";
          for (const auto& [name, size] : FilesBelow(Tmp())) seen += "tmp/" + name + " ";
          const Bytes map = ReadFileBytes(dir_ / "full/m.tif");
          const bool kept = std::string(map.begin(), map.end()) == "the map of before";
          return seen + (kept ? "(the map of before)" : "(another map)");
        });
    if (run.status == 77) GTEST_SKIP() << "no mounts of its own for a small disk";
    ASSERT_NE(run.status, 78) << "tmpfs cannot be mounted";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.seen, "m.tif (the map of before)");
  }
}

// A TMPDIR that is no folder gives way to /tmp, and the run says so.
TEST_F(RunFiles, ATmpdirThatIsNoFolderGivesWayToTmp) {
  const std::string missing = dir_ / "missing";
  const Ended ended =
      Wait(dir_.path(), Start(dir_.path(), missing, {"-q", "--out", "out/m.tif", "solos.toml"}));
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.err, "note: TMPDIR \"" + missing +
                           "\" takes no temporary files (not a folder); they go to /tmp\n");
  EXPECT_TRUE(fs::exists(dir_ / "out/m.tif"));
}

}  // namespace
