// The file layer against what users and other programs put where a file is
// expected: special files, links, files that are inputs too, limits, signals.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "FileLayer.h"
#include "OutputSet.h"
#include "TavError.h"
#include "TemporaryFiles.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const TavError& error) {
    return error.what();
  }
  return "(no error)";
}

int EntriesIn(const std::string& dir) {
  return static_cast<int>(std::distance(fs::directory_iterator(dir), {}));
}

void MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// Runs `body` in a child process and returns its wait status.
int InChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int status = body();
    RemovePrivateTemporaryFolder();
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

void WriteThrough(const std::string& target, const Bytes& content) {
  ReplacementFile file(target);
  file.Write(content);
  file.Commit();
}

// Inputs that are not regular files are refused before any read that could
// block; a regular file is judged by what it yields.
TEST(FileLayerTest, InputsThatAreNotRegularFilesAreRefused) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  MakeSocket(dir / "socket");
  fs::create_directory(dir / "folder");
  fs::create_symlink("/dev/zero", dir / "zero-link");
  for (const std::string& path : {dir / "fifo", dir / "socket", dir / "folder", dir / "zero-link",
                                  std::string("/dev/null"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(MessageOf([&] { ReadWholeFile(path); }),
              "Cannot open file \"" + path + "\". Not a regular file");
    EXPECT_EQ(MessageOf([&] { MapWholeFile(path); }),
              "Cannot open file \"" + path + "\". Not a regular file");
  }
  EXPECT_EQ(MessageOf([&] { ReadWholeFile(dir / "missing"); }),
            "Cannot open file \"" + dir / "missing" + "\". No such file or directory");
}

TEST(FileLayerTest, AFileIsJudgedByTheBytesItYields) {
  // The system reports a size of 0 for this file, yet it has content.
  struct stat info {};
  ASSERT_EQ(::stat("/proc/self/status", &info), 0);
  ASSERT_EQ(info.st_size, 0);
  EXPECT_GT(ReadWholeFile("/proc/self/status").Bytes().size(), 0u);
  EXPECT_GT(MapWholeFile("/proc/self/status").Bytes().size(), 0u);

  TempDir dir;
  Bytes content(10000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
  WriteFileBytes(dir / "file", content);
  const FileBytes read = ReadWholeFile(dir / "file");
  const FileBytes mapped = MapWholeFile(dir / "file");
  EXPECT_TRUE(mapped.Mapped());
  EXPECT_EQ(Bytes(read.Bytes().begin(), read.Bytes().end()), content);
  EXPECT_EQ(Bytes(mapped.Bytes().begin(), mapped.Bytes().end()), content);
}

TEST(FileLayerTest, AMappedFileCutShortIsAnErrorNotACrash) {
  TempDir dir;
  WriteFileBytes(dir / "layer", Bytes(1 << 20, 3));
  const int status = InChild([&] {
    const FileBytes mapped = MapWholeFile(dir / "layer");
    if (::truncate((dir / "layer").c_str(), 0) != 0) return 10;
    unsigned sum = 0;
    for (std::uint8_t b : mapped.Bytes()) sum += b;
    if (sum != 0 || !MappedFileTruncated()) return 11;
    try {
      CheckMappedFilesIntact();
    } catch (const TavError&) {
      return 0;
    }
    return 12;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(MappedFileTruncated());  // the child's loss is not ours
}

// A sparse base map far larger than the map: mapping it costs only the pages read.
TEST(FileLayerTest, MappingALargeSparseFileCostsOnlyWhatIsRead) {
  TempDir dir;
  constexpr off_t kSize = off_t{1} << 30;
  {
    const int fd = ::open((dir / "big").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ::close(fd);
  }
  const int status = InChild([&] {
    const FileBytes mapped = MapWholeFile(dir / "big");
    if (mapped.Bytes().size() != static_cast<std::size_t>(kSize)) return 10;
    unsigned sum = 0;
    for (std::size_t i = 0; i < (std::size_t{1} << 20); ++i)
      sum += mapped.Bytes()[mapped.Bytes().size() - 1 - i];
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return sum == 0 && usage.ru_maxrss < 200 * 1024 ? 0 : 11;  // kilobytes
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileLayerTest, AnOutputThatIsAnInputIsRefused) {
  TempDir dir;
  WriteFileBytes(dir / "Solo.bmp", Bytes{1, 2, 3});
  WriteFileBytes(dir / "other.bmp", Bytes{4});
  ASSERT_EQ(::link((dir / "Solo.bmp").c_str(), (dir / "hard.bmp").c_str()), 0);
  fs::create_symlink(dir / "Solo.bmp", dir / "soft.bmp");
  const std::vector<std::string> inputs = {dir / "other.bmp", dir / "Solo.bmp"};
  for (const std::string& output :
       {dir / "Solo.bmp", dir / "hard.bmp", dir / "soft.bmp", dir / "./Solo.bmp"}) {
    SCOPED_TRACE(output);
    EXPECT_EQ(MessageOf([&] { RefuseOutputThatIsAnInput(output, inputs); }),
              "The output \"" + output + "\" is the input \"" + dir / "Solo.bmp" +
                  "\"; choose another output file");
  }
  EXPECT_EQ(MessageOf([&] { RefuseOutputThatIsAnInput(dir / "map.bmp", inputs); }), "(no error)");
  EXPECT_EQ(ReadFileBytes(dir / "Solo.bmp"), (Bytes{1, 2, 3}));
}

TEST(FileLayerTest, OutputsThatAreNotRegularFilesAreRefusedAndLinksFollowed) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir / "null-link");
  fs::create_symlink(dir / "fifo", dir / "fifo-link");
  // Never /dev/null itself: a writer that got this wrong would replace the device.
  for (const std::string& path : {dir / "fifo", dir / "null-link", dir / "fifo-link"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(MessageOf([&] { WriteThrough(path, Bytes{1}); }),
              "Cannot create file \"" + path + "\". Not a regular file");
  }
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));

  // A loop of links names no file: it is refused, and the links stay.
  fs::create_symlink("loop-b.bmp", dir / "loop-a.bmp");
  fs::create_symlink("loop-a.bmp", dir / "loop-b.bmp");
  EXPECT_EQ(MessageOf([&] { WriteThrough(dir / "loop-a.bmp", Bytes{1}); }),
            "Cannot create file \"" + dir / "loop-a.bmp" + "\". Too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink(dir / "loop-a.bmp"));

  // A link to a regular file: the file it names is replaced, the link stays a link.
  fs::create_directory(dir / "maps");
  WriteFileBytes(dir / "maps/real.bmp", Bytes{9, 9});
  fs::create_symlink("maps/real.bmp", dir / "link.bmp");
  WriteThrough(dir / "link.bmp", Bytes{1, 2});
  EXPECT_TRUE(fs::is_symlink(dir / "link.bmp"));
  EXPECT_EQ(ReadFileBytes(dir / "maps/real.bmp"), (Bytes{1, 2}));
  // A dangling link: the file is made where it points.
  fs::create_symlink("maps/new.bmp", dir / "dangling.bmp");
  WriteThrough(dir / "dangling.bmp", Bytes{5});
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.bmp"));
  EXPECT_EQ(ReadFileBytes(dir / "maps/new.bmp"), (Bytes{5}));
  EXPECT_EQ(EntriesIn(dir / "maps"), 2);
  EXPECT_EQ(EntriesIn(dir.path()), 8);
}

TEST(FileLayerTest, ReplacingKeepsModeOwnerAndGroup) {
  TempDir dir;
  WriteFileBytes(dir / "map.bmp", Bytes{1});
  ASSERT_EQ(::chmod((dir / "map.bmp").c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "map.bmp").c_str(), 1234, 5678), 0);
  }
  WriteThrough(dir / "map.bmp", Bytes{2, 3});
  struct stat info {};
  ASSERT_EQ(::stat((dir / "map.bmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 5678u);
  }
  EXPECT_EQ(ReadFileBytes(dir / "map.bmp"), (Bytes{2, 3}));
  EXPECT_EQ(EntriesIn(dir.path()), 1);
}

// The longest legal name still has room for a temporary file beside it.
TEST(FileLayerTest, NamesOfAnyLegalLengthCanBeWritten) {
  TempDir dir;
  for (std::size_t length : {245u, 250u, 255u}) {
    const std::string path = dir / std::string(length, 'm');
    WriteThrough(path, Bytes{7});
    EXPECT_EQ(ReadFileBytes(path), Bytes{7});
  }
}

// A write that fails part-way keeps the old file and leaves nothing behind;
// the error carries the file and the system's reason.
TEST(FileLayerTest, AFileSizeLimitIsACleanWriteError) {
  TempDir dir;
  WriteFileBytes(dir / "map.bmp", Bytes(300, 9));
  const int status = InChild([&] {
    rlimit small{4096, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 10;
    try {
      WriteThrough(dir / "map.bmp", Bytes(3 << 20, 1));
    } catch (const TavError& error) {
      const bool right = std::string(error.what()) == "Stream write error" &&
                         error.Path() == dir / "map.bmp" && error.Reason() == "File too large";
      return right ? 0 : 11;
    }
    return 12;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFileBytes(dir / "map.bmp"), Bytes(300, 9));
  EXPECT_EQ(EntriesIn(dir.path()), 1);
}

// SIGINT and SIGTERM in the middle of a write: the temporary file goes, the old
// file stays, the exit status tells the signal. The signal is sent from inside
// the write, after its first piece, so the case is the same on every run.
TEST(FileLayerTest, AnInterruptedWriteLeavesNoTemporaryFile) {
  static int signalToSend = 0;
  for (const auto& [signal, exitStatus] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    WriteFileBytes(dir / "map.bmp", Bytes(300, 9));
    signalToSend = signal;
    const int status = InChild([&] {
      SetWriteHookForTests([](std::uint64_t) { ::raise(signalToSend); });
      WriteThrough(dir / "map.bmp", Bytes(3 << 20, 1));
      return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), exitStatus);
    EXPECT_EQ(ReadFileBytes(dir / "map.bmp"), Bytes(300, 9));
    EXPECT_EQ(EntriesIn(dir.path()), 1);
  }
}

// A folder that takes no new files, holding a file that may be written: the file
// is written in place, and the caller is told.
TEST(FileLayerTest, AFileInAFolderThatTakesNoNewFilesIsWrittenInPlace) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // reachable by the other user below
  fs::create_directory(dir / "locked");
  WriteFileBytes(dir / "locked/map.bmp", Bytes(300, 9));
  ASSERT_EQ(::chmod((dir / "locked/map.bmp").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  const int status = InChild([&] {
    // Permissions bind root only once it is somebody else.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
    static bool told = false;
    SetFileNoticeHandler([](const std::string&) { told = true; });
    try {
      ReplacementFile file(dir / "locked/map.bmp");
      if (!file.WritesInPlace()) return 11;
      file.Write(Bytes{1, 2, 3});
      file.Commit();
    } catch (const TavError&) {
      return 12;
    }
    return told ? 0 : 13;
  });
  ::chmod((dir / "locked").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFileBytes(dir / "locked/map.bmp"), (Bytes{1, 2, 3}));
  EXPECT_EQ(EntriesIn(dir / "locked"), 1);
  // A new file there cannot be made at all.
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  const int refused = InChild([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
    return MessageOf([&] { WriteThrough(dir / "locked/new.bmp", Bytes{1}); }) ==
                   "Cannot create file \"" + dir / "locked/new.bmp" + "\". Permission denied"
               ? 0
               : 11;
  });
  ::chmod((dir / "locked").c_str(), 0755);
  EXPECT_EQ(WEXITSTATUS(refused), 0);
}

// The file is written in place only by the commit: content abandoned, or a commit
// that fails before it, leaves the file as it was, and within a run's outputs it
// is written after every other output is in place.
TEST(FileLayerTest, AFileWrittenInPlaceIsWrittenLast) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  fs::create_directory(dir / "locked");
  fs::create_directory(dir / "other");
  ASSERT_EQ(::chmod((dir / "other").c_str(), 0777), 0);
  WriteFileBytes(dir / "locked/map.bmp", Bytes(300, 9));
  ASSERT_EQ(::chmod((dir / "locked/map.bmp").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  const int status = InChild([&] {
    if (!DropCapabilities()) return 10;
    {
      ReplacementFile file(dir / "locked/map.bmp");
      if (!file.WritesInPlace()) return 11;
      file.Write(Bytes(5000, 1));
    }
    if (ReadFileBytes(dir / "locked/map.bmp") != Bytes(300, 9)) return 12;
    {
      OutputSet outputs;
      outputs.Add(dir / "locked/map.bmp", CommitOrder::Last).Write(Bytes(5000, 1));
      outputs.Add(dir / "other/t.csv").Write(Bytes{1, 2});
      // Something else takes the table's name before the commit.
      fs::create_directory(dir / "other/t.csv");
      WriteFileBytes(dir / "other/t.csv/x", Bytes{3});
      if (MessageOf([&] { outputs.Commit(); }) !=
          "Cannot create file \"" + dir / "other/t.csv" + "\". Is a directory")
        return 13;
    }
    if (ReadFileBytes(dir / "locked/map.bmp") != Bytes(300, 9)) return 14;
    fs::remove_all(dir / "other/t.csv");
    OutputSet outputs;
    outputs.Add(dir / "locked/map.bmp", CommitOrder::Last).Write(Bytes(5000, 1));
    outputs.Add(dir / "other/t.csv").Write(Bytes{1, 2});
    outputs.Commit();
    return ReadFileBytes(dir / "locked/map.bmp") == Bytes(5000, 1) ? 0 : 15;
  });
  ::chmod((dir / "locked").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: capabilities kept, 11: not in place, 12: abandoned "
                                       "content written, 13: no error, 14: written before a "
                                       "failure, 15: not written";
  EXPECT_EQ(ReadFileBytes(dir / "other/t.csv"), (Bytes{1, 2}));
  EXPECT_EQ(EntriesIn(dir / "locked"), 1);
  EXPECT_EQ(EntriesIn(dir / "other"), 1);
}

// A file written in place that cannot be written whole is damaged: the message says so.
TEST(FileLayerTest, AWriteInPlaceThatFailsSaysTheOldFileIsDamaged) {
  TempDir dir;
  fs::create_directory(dir / "locked");
  WriteFileBytes(dir / "locked/map.bmp", Bytes(300, 9));
  ASSERT_EQ(::chmod((dir / "locked/map.bmp").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  const std::string map = dir / "locked/map.bmp";
  const int status = InChild([&] {
    if (!DropCapabilities()) return 10;
    ReplacementFile file(map);
    if (!file.WritesInPlace()) return 11;
    file.Write(Bytes(64 << 10, 1));
    const rlimit small{16 << 10, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 12;
    const std::string message = MessageOf([&] { file.Commit(); });
    if (message == "\"" + map + "\" could not be written in place (File too large): the old \"" +
                       map +
                       "\" is damaged; free some space, or let its folder take new files, and "
                       "run again")
      return 0;
    std::fprintf(stderr, "%s\n", message.c_str());
    return 13;
  });
  ::chmod((dir / "locked").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Before a file is written in place, the device must have room for it: on a disk
// too full, the file stays as it was and the message says why.
TEST(FileLayerTest, AWriteInPlaceFirstChecksTheFreeSpace) {
  TempDir dir;
  fs::create_directory(dir / "disk");
  const std::string map = dir / "disk/locked/map.bmp";
  const int status = InChild([&] {
    std::string why;
    if (!EnterOwnMounts(why)) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 77;
    }
    if (!MountSmallDisk(dir / "disk", 256 << 10)) return 10;
    fs::create_directory(dir / "disk/locked");
    WriteFileBytes(map, Bytes(8192, 9));
    ::chmod(map.c_str(), 0666);
    // The disk filled up to its last block.
    const int filler = ::open((dir / "disk/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const Bytes block(4096, 0);
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);
    ::chmod((dir / "disk/locked").c_str(), 0555);
    if (!DropCapabilities()) return 11;
    ReplacementFile file(map);
    if (!file.WritesInPlace()) return 12;
    file.Write(Bytes(100000, 1));
    const std::string message = MessageOf([&] { file.Commit(); });
    const std::string expected = "\"" + map +
                                 "\" is unchanged: its folder takes no new files, and writing it "
                                 "in place needs 91.8 kB more than the 0.0 kB free on its device; "
                                 "free some space, or let the folder take new files";
    if (message != expected) {
      std::fprintf(stderr, "%s\n", message.c_str());
      return 13;
    }
    return ReadFileBytes(map) == Bytes(8192, 9) ? 0 : 14;
  });
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mounts of its own for a small disk";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "13: another message, 14: the file changed";
}

// ---- The outputs of a run together ---------------------------------------------

std::string TextOf(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteTextFile(const std::string& path, const std::string& text) {
  WriteFileBytes(path, Bytes(text.begin(), text.end()));
}

void Put(ReplacementFile& file, const std::string& text) {
  file.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Nothing the user has changes before the commit; then every output replaces its
// file, new ones appear, retired ones go, modes stay, and nothing else is left.
TEST(OutputSetTest, CommitReplacesEveryFileAtOnce) {
  TempDir dir;
  WriteTextFile(dir / "m.tif", "old map");
  ASSERT_EQ(::chmod((dir / "m.tif").c_str(), 0640), 0);
  WriteTextFile(dir / "m.qml", "old style");
  WriteTextFile(dir / "m.tif.aux.xml", "old sidecar");
  OutputSet outputs;
  Put(outputs.Add(dir / "m.tif", CommitOrder::Last), "new map");
  Put(outputs.Add(dir / "m.qml"), "new style");
  Put(outputs.Add(dir / "t.csv"), "new table");
  outputs.Retire(dir / "m.tif.aux.xml");
  EXPECT_EQ(TextOf(dir / "m.tif"), "old map");
  EXPECT_EQ(TextOf(dir / "m.qml"), "old style");
  EXPECT_FALSE(fs::exists(dir / "t.csv"));
  outputs.Commit();
  EXPECT_EQ(TextOf(dir / "m.tif"), "new map");
  EXPECT_EQ(TextOf(dir / "m.qml"), "new style");
  EXPECT_EQ(TextOf(dir / "t.csv"), "new table");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "m.tif").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"m.qml", "m.tif", "t.csv"}));
}

// A commit that fails at any output puts back every file it had replaced, brings
// back the files it retired and removes the new ones; nothing hidden is left.
TEST(OutputSetTest, ACommitThatFailsPutsEverythingBack) {
  for (const char* failing : {"m.tif", "m.qml", "t.csv"}) {
    SCOPED_TRACE(failing);
    TempDir dir;
    WriteTextFile(dir / "m.tif", "old map");
    WriteTextFile(dir / "m.qml", "old style");
    WriteTextFile(dir / "m.tif.aux.xml", "old sidecar");
    std::set<std::string> before;
    {
      OutputSet outputs;
      Put(outputs.Add(dir / "m.tif", CommitOrder::Last), "new map");
      Put(outputs.Add(dir / "m.qml"), "new style");
      Put(outputs.Add(dir / "t.csv"), "new table");
      outputs.Retire(dir / "m.tif.aux.xml");
      // Something else puts a folder where one of them goes.
      fs::remove(dir / failing);
      fs::create_directory(dir / failing);
      WriteTextFile(dir / failing + "/x", "x");
      for (const std::string& name : Listing(dir.path()))
        if (name.rfind(".tav-", 0) != 0) before.insert(name);
      EXPECT_EQ(MessageOf([&] { outputs.Commit(); }),
                "Cannot create file \"" + dir / failing + "\". Is a directory");
    }
    EXPECT_EQ(Listing(dir.path()), before);
    for (const char* name : {"m.tif", "m.qml"}) {
      if (std::string(name) != failing) {
        EXPECT_EQ(TextOf(dir / name), std::string("old ") + (name[2] == 't' ? "map" : "style"));
      }
    }
    EXPECT_EQ(TextOf(dir / "m.tif.aux.xml"), "old sidecar");
  }
}

// Every output is checked as it is added, with the same checks as before a run.
TEST(OutputSetTest, OutputsAreCheckedAsTheyAreAdded) {
  TempDir dir;
  WriteTextFile(dir / "solo.tif", "layer");
  WriteTextFile(dir / "solo.qml", "the layer's style");
  ASSERT_EQ(::link((dir / "solo.tif").c_str(), (dir / "hard.tif").c_str()), 0);
  fs::create_symlink("solo.tif", dir / "m.qml");
  fs::create_symlink("b.tif", dir / "a.tif");
  fs::create_symlink("a.tif", dir / "b.tif");
  fs::create_symlink("/dev/null", dir / "null.tif");
  ASSERT_EQ(::mkfifo((dir / "fifo.tif").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.tif");
  const std::vector<InputFile> inputs = {{dir / "solo.tif", dir / "solo.tif"},
                                         {dir / "solo.qml", dir / "solo.tif"}};
  const auto before = Listing(dir.path());
  struct Case {
    std::string target;
    std::string besideOf;
    std::string message;
  };
  const Case cases[] = {
      {dir / "hard.tif", "",
       "The output \"" + dir / "hard.tif" + "\" is the input \"" + dir / "solo.tif" +
           "\"; choose another output file"},
      {dir / "m.qml", dir / "m.tif",
       "The output \"" + dir / "m.qml" + "\", written beside \"" + dir / "m.tif" +
           "\", is the input \"" + dir / "solo.tif" + "\"; choose another name for \"" +
           dir / "m.tif" + "\""},
      {dir / "solo.qml", dir / "solo.png",
       "The output \"" + dir / "solo.qml" + "\", written beside \"" + dir / "solo.png" +
           "\", is \"" + dir / "solo.qml" + "\", a file of the input \"" + dir / "solo.tif" +
           "\"; choose another name for \"" + dir / "solo.png" + "\""},
      {dir / "a.tif", "",
       "Cannot create file \"" + dir / "a.tif" + "\". Too many levels of symbolic links"},
      {dir / "null.tif", "", "Cannot create file \"" + dir / "null.tif" + "\". Not a regular file"},
      {dir / "fifo.tif", "", "Cannot create file \"" + dir / "fifo.tif" + "\". Not a regular file"},
      {dir / "folder.tif", "", "Cannot create file \"" + dir / "folder.tif" + "\". Is a directory"},
      {dir / "nope/m.tif", "",
       "Cannot create file \"" + dir / "nope/m.tif" + "\". No such file or directory"},
  };
  OutputSet outputs(inputs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(MessageOf([&] { CheckOutputFile(c.target, inputs, c.besideOf); }), c.message);
    EXPECT_EQ(MessageOf([&] { outputs.Add(c.target, CommitOrder::WithTheOthers, c.besideOf); }),
              c.message);
  }
  // One file under two names.
  outputs.Add(dir / "m.tif", CommitOrder::Last);
  fs::create_symlink("m.tif", dir / "alias.tif");
  EXPECT_EQ(MessageOf([&] { outputs.Add(dir / "alias.tif"); }),
            "The outputs \"" + dir / "m.tif" + "\" and \"" + dir / "alias.tif" +
                "\" are the same file; choose another name");
  fs::remove(dir / "alias.tif");
  EXPECT_EQ(TextOf(dir / "solo.tif"), "layer");
  EXPECT_TRUE(fs::is_symlink(dir / "a.tif"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.tif"));
  // Only the map's temporary file is there, and it goes with the set.
  EXPECT_EQ(Listing(dir.path()).size(), before.size() + 1);
}

// ---- Temporary files --------------------------------------------------------------

// What processes that no longer exist left is removed: hidden temporary files beside
// an output before it is written, private folders when a process makes its own.
// What a living process names or holds locked stays, and so do names not of ours.
TEST(TemporaryFilesTest, LeftoversOfProcessesThatNoLongerExistAreRemoved) {
  TempDir dir;
  fs::create_directory(dir / "out");
  fs::create_directory(dir / "tmp");
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string live = std::to_string(::getpid());
  for (const std::string& name :
       {".tav-" + dead + "-AbCdEf", ".tav-" + dead + "-AbCdEf.aux.xml", ".tav-" + live + "-GhIjKl",
        ".tav-" + dead + "-MnOpQr", std::string(".tav-notes"), std::string("keep.txt")})
    WriteFileBytes(dir / ("out/" + name), Bytes{1});
  for (const std::string& name : {"tav-" + dead + "-AbCdEf", "tav-" + live + "-GhIjKl",
                                  "tav-" + dead + "-MnOpQr", std::string("tav-other")}) {
    fs::create_directory(dir / ("tmp/" + name));
    WriteFileBytes(dir / ("tmp/" + name + "/1.tif"), Bytes{1});
  }
  // Locks held as a living process holds them.
  const int lockedFile = ::open((dir / ("out/.tav-" + dead + "-MnOpQr")).c_str(), O_RDONLY);
  const int lockedFolder = ::open((dir / ("tmp/tav-" + dead + "-MnOpQr")).c_str(), O_RDONLY);
  ASSERT_EQ(::flock(lockedFile, LOCK_EX), 0);
  ASSERT_EQ(::flock(lockedFolder, LOCK_EX), 0);

  const int status = InChild([&] {
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    PrivateTemporaryFolder();
    ReplacementFile file(dir / "out/map.bmp");
    return 0;
  });
  ::close(lockedFile);
  ::close(lockedFolder);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Listing(dir / "out"),
            (std::set<std::string>{".tav-" + live + "-GhIjKl", ".tav-" + dead + "-MnOpQr",
                                   ".tav-notes", "keep.txt"}));
  EXPECT_EQ(Listing(dir / "tmp"), (std::set<std::string>{"tav-" + live + "-GhIjKl",
                                                         "tav-" + dead + "-MnOpQr", "tav-other"}));
}

// SIGINT and SIGTERM remove every temporary file, GDAL's sidecars beside them and the
// private folder; the exit status tells the signal.
TEST(TemporaryFilesTest, ASignalRemovesEveryTemporaryFile) {
  static int signalToSend = 0;
  for (const auto& [signal, exitStatus] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    fs::create_directory(dir / "out");
    fs::create_directory(dir / "tmp");
    WriteFileBytes(dir / "out/map.tif", Bytes{9});
    signalToSend = signal;
    const int status = InChild([&] {
      ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
      InstallRunSignalHandling();
      ReplacementFile map(dir / "out/map.tif");
      WriteFileBytes(map.WritePath() + ".aux.xml", Bytes{1});  // as GDAL writes it
      TemporaryFile slope("-slope.tif");
      WriteFileBytes(slope.Path() + ".aux.xml", Bytes{1});
      ::raise(signalToSend);
      return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), exitStatus);
    EXPECT_EQ(Listing(dir / "out"), (std::set<std::string>{"map.tif"}));
    EXPECT_EQ(Listing(dir / "tmp"), (std::set<std::string>{}));
  }
}

// A TMPDIR that is not a folder gives way to /tmp with a notice; where /tmp takes no
// folder either, the error names TMPDIR and its value.
TEST(TemporaryFilesTest, ATmpdirThatIsNoFolderGivesWayToTmp) {
  TempDir dir;
  const std::string missing = dir / "missing";
  static std::string notice;
  const int status = InChild([&] {
    ::setenv("TMPDIR", missing.c_str(), 1);
    SetFileNoticeHandler([](const std::string& text) { notice = text; });
    const std::string folder = PrivateTemporaryFolder();
    if (folder.rfind("/tmp/tav-", 0) != 0) return 10;
    return notice == "TMPDIR \"" + missing +
                         "\" takes no temporary files (not a folder); they go to /tmp"
               ? 0
               : 11;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const int neither = InChild([&] {
    std::string why;
    if (!EnterOwnMounts(why)) return 77;
    if (!MountSmallDisk("/tmp", 64 << 10, true)) return 10;
    ::setenv("TMPDIR", missing.c_str(), 1);
    const std::string message = MessageOf([] { PrivateTemporaryFolder(); });
    if (message == "Cannot create a temporary folder in TMPDIR \"" + missing +
                       "\" (not a folder) nor in /tmp (Read-only file system); set TMPDIR to a "
                       "folder you may write")
      return 0;
    std::fprintf(stderr, "%s\n", message.c_str());
    return 11;
  });
  ASSERT_TRUE(WIFEXITED(neither));
  if (WEXITSTATUS(neither) == 77) GTEST_SKIP() << "no mounts of its own for a read-only /tmp";
  EXPECT_EQ(WEXITSTATUS(neither), 0);
}

}  // namespace
